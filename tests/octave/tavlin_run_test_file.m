function status = tavlin_run_test_file (file)
  % Runs the test blocks of one test file with Octave's `test` and gives the
  % process exit status: 0 when every block that ran passed, 1 when one failed
  % or the file holds no block at all. Failing blocks are printed.
  [passed, total, ~, ~, skipped, runtime_skipped] = test (file, "quiet", stdout);
  printf ("%s: %d of %d passed, %d skipped, %d skipped at run time\n", ...
          file, passed, total, skipped, runtime_skipped);
  status = double (total == 0 || passed < total);
endfunction
