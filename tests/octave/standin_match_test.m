## The module hosted by Octave and the stand-in build give the same outputs,
## bit for bit: the stand-in side runs through the tool named by
## TAVLIN_STANDIN_HEX_CALL, which reads and writes doubles as exact hex.

%!function outputs = standin_call (args)
%!  ## Runs the stand-in build on the eight inputs; gives {labels (int32 row),
%!  ## count (int32), seed_x hex rows, seed_y hex rows}.
%!  tool = getenv ("TAVLIN_STANDIN_HEX_CALL");
%!  assert (exist (tool, "file") == 2, "TAVLIN_STANDIN_HEX_CALL does not name the stand-in tool");
%!  in_file = [tempname(pwd()) ".in"];
%!  out_file = [tempname(pwd()) ".out"];
%!  scalars = cellfun (@double, args(2:8));
%!  values = [numel(args{1}); args{1}(:); scalars(:)];
%!  fid = fopen (in_file, "w");
%!  fprintf (fid, "%s\n", cellstr (num2hex (values)){:});
%!  fclose (fid);
%!  [status, text] = system (sprintf ('"%s" "%s" "%s"', tool, in_file, out_file));
%!  assert (status, 0, text);
%!  lines = strsplit (strtrim (fileread (out_file)), "\n");
%!  delete (in_file);
%!  delete (out_file);
%!  N = str2double (lines{1});
%!  labels = int32 (str2double (lines(2:N + 1)));
%!  count = int32 (str2double (lines{N + 2}));
%!  L = str2double (lines{N + 3});
%!  seed_x = char (lines(N + 4:N + 3 + L));
%!  seed_y = char (lines(N + 4 + L:N + 3 + 2 * L));
%!  outputs = {labels, count, seed_x, seed_y};
%!endfunction

%!function check_same_bits (args, what)
%!  [labels, count, seed_x, seed_y] = TAVLIN (args{:});
%!  expected = standin_call (args);
%!  if (! isequal (labels, expected{1}))
%!    error ("%s: labels differ at %d pixels", what, nnz (labels != expected{1}));
%!  endif
%!  if (! isequal (count, expected{2}))
%!    error ("%s: label count %d, stand-in %d", what, count, expected{2});
%!  endif
%!  if (! isequal (num2hex (seed_x(:)), reshape (expected{3}, [], 16))
%!      || ! isequal (num2hex (seed_y(:)), reshape (expected{4}, [], 16)))
%!    error ("%s: seed positions differ in their bits", what);
%!  endif
%!endfunction

%!function image = scene_image (rows, cols, bands)
%!  ## A small synthetic scene as the module's band-interleaved image.
%!  image = permute (tavlin_synthetic_scene (rows, cols, bands), [3 1 2]);
%!endfunction

## All four kinds, both switch settings, on a synthetic scene with fractional
## seeds and ties decided by the tests' order.
%!test
%! image = scene_image (40, 52, 16);
%! for kind = 1:4
%!   weight = [0.12, 0.05, 0.003, 0.0002](kind);
%!   for connectivity = [0 1]
%!     args = {image, 52, 40, 16, 30, weight, kind, connectivity};
%!     check_same_bits (args, sprintf ("kind %d, connectivity %d", kind, connectivity));
%!   endfor
%! endfor

## Values at and below zero (infinite and NaN divergences, zero norms), an
## odd request and an extreme weight, all four kinds, both switch settings.
%!test
%! image = scene_image (23, 31, 9);
%! image(:, 3:5, 2:4) = 0;
%! image(4, 10:20, 7) = -0.01;
%! for kind = 1:4
%!   for connectivity = [0 1]
%!     args = {image, 31, 23, 9, 17.9, 1e-4, kind, connectivity};
%!     check_same_bits (args, sprintf ("kind %d, connectivity %d", kind, connectivity));
%!   endfor
%! endfor

## A real scene when the sample data is at hand (Salinas-A has a few values
## at or below zero).
%!testif ; isfolder (getenv ("TAVLIN_DATA_DIR"))
%! data = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_corrected.mat"));
%! cube = double (data.salinasA_corrected(1:40, 1:48, :));
%! cube = cube / max (abs (cube(:)));
%! image = permute (cube, [3 1 2]);
%! for kind = 1:4
%!   weight = [0.2, 0.05, 0.003, 0.0002](kind);
%!   for connectivity = [0 1]
%!     args = {image, 48, 40, 204, 40, weight, kind, connectivity};
%!     check_same_bits (args, sprintf ("Salinas-A, kind %d, connectivity %d", kind, connectivity));
%!   endfor
%! endfor
