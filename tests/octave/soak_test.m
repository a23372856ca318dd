## Soak test of TAVLIN in a real host: thousands of calls with random valid
## and invalid arguments in one Octave session. Every call must either return
## the four outputs in their classes and shapes or raise one of the module's
## errors; afterwards the session still works, still gives the same result for
## the same call, and its resident memory has not grown after the first
## hundred calls beyond a small tolerance.

%!function kb = resident_kb ()
%!  status = fileread ("/proc/self/status");
%!  kb = str2double (regexp (status, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
%!endfunction

%!function v = pick (choices)
%!  if (iscell (choices))
%!    v = choices{randi (numel (choices))};
%!  else
%!    v = choices(randi (numel (choices)));
%!  endif
%!endfunction

## An input of a random kind a position can receive: a plain double, another
## numeric or logical class, or something the module must refuse.
%!function v = scalar_like (value)
%!  if (! isnumeric (value) && ! islogical (value))
%!    v = value;
%!    return;
%!  endif
%!  value = double (real (full (value)));
%!  switch (randi (14))
%!    case {1, 2, 3, 4, 5, 6, 7, 8}
%!      v = value;
%!    case 9
%!      v = feval (pick ({"single", "int8", "uint8", "int16", "int32", "uint32", "int64", "uint64"}), value);
%!    case 10
%!      v = (value != 0);
%!    case 11
%!      v = pick ({NaN, Inf, -Inf, 2^31, -2^31-1, 1e300, -0, 4.9e-324, 2^31-1, -1, 0.5, 2.7});
%!    case 12
%!      v = pick ({[], zeros(1, 0), "abc", {value}, struct("v", value), @sin});
%!    case 13
%!      v = pick ({complex(value, 0), value + 1i, sparse(value), [value(:); 3; 4]});
%!    otherwise
%!      v = value * (1 + rand ());
%!  endswitch
%!endfunction

## Random arguments: mostly calls that pass every check, many that break one.
%!function [args, nout] = random_call ()
%!  H = randi ([0, 14]);
%!  W = randi ([0, 14]);
%!  B = randi ([0, 6]);
%!  K = pick ([-2, 0, 1, 2, 3, 5, 8, 13, 20, 40, 4*W*H, 4*W*H + 1]);
%!  m = pick ([0, 0.1, 0.3, 0.5, 0.9, 1, 2, -1]);
%!  kind = pick ([1, 2, 3, 4, 1, 2, 3, 4, 0, 5, 2.7]);
%!  switch_ = pick ([0, 1, 1, 1.5, 2, -1]);
%!  count = H * W * B;
%!  length = max (count + pick ([0, 0, 0, 0, -1, 1, 7]), 0);
%!  image = rand (length, 1) * pick ([1, 1, 1, 0, -1, 1e300]);
%!  if (length > 0 && rand () < 0.2)
%!    image(randi (length)) = pick ([NaN, Inf, -Inf, 0, -0, 4.9e-324]);
%!  endif
%!  if (rand () < 0.05)
%!    image = pick ({single(image), complex(image), sparse(image), int16(image), "text", {image}});
%!  endif
%!  args = {image, H, W, B, K, m, kind, switch_};
%!  if (rand () < 0.3)
%!    position = randi (8);
%!    args{position} = scalar_like (args{position});
%!  endif
%!  nout = 4;
%!  if (rand () < 0.1)
%!    nout = randi ([0, 6]);
%!  endif
%!  if (rand () < 0.1)
%!    args = [args, {1, 2}](1:randi ([0, 10]));
%!  endif
%!endfunction

## fault is empty when the call behaved, else says what went wrong; returned
## tells whether the call returned its outputs.
%!function [fault, returned] = check_call (args, nout)
%!  fault = "";
%!  returned = false;
%!  out = cell (1, nout);
%!  try
%!    if (nout == 0)
%!      TAVLIN (args{:});
%!    else
%!      [out{:}] = TAVLIN (args{:});
%!    endif
%!  catch err
%!    known_ids = {"SLIC:nlhs", "TAVLIN:nrhs", "TAVLIN:input", "TAVLIN:image", "TAVLIN:kind"};
%!    known_texts = {"TAVLIN: At least 4 argument is required.", "TAVLIN: Too many input arguments."};
%!    if (isempty (err.identifier))
%!      if (! any (strcmp (err.message, known_texts)))
%!        fault = sprintf ("unknown error: %s", err.message);
%!      endif
%!    elseif (! any (strcmp (err.identifier, known_ids)) || ! strncmp (err.message, "TAVLIN: ", 8))
%!      fault = sprintf ("unknown error [%s] %s", err.identifier, err.message);
%!    endif
%!    return;
%!  end_try_catch
%!  if (nout != 4 || numel (args) != 8)
%!    fault = sprintf ("returned with %d inputs and %d outputs", numel (args), nout);
%!    return;
%!  endif
%!  returned = true;
%!  [labels, L, x, y] = out{:};
%!  N = fix (full (double (args{2}(1)))) * fix (full (double (args{3}(1))));
%!  if (! (isa (labels, "int32") && isequal (size (labels), [1, N])))
%!    fault = "labels are not a 1 x width*height int32 row";
%!  elseif (! (isa (L, "int32") && isscalar (L) && L >= 0 && L <= N))
%!    fault = "label count is not an int32 in 0 .. width*height";
%!  elseif (! (isa (x, "double") && isa (y, "double") && isequal (size (x), [1, L]) && isequal (size (y), [1, L])))
%!    fault = "seed positions are not two 1 x label_count double rows";
%!  elseif (any (labels < 0 | labels > max (L, 1)))
%!    fault = "a label outside 0 .. label_count";
%!  endif
%!endfunction

%!test
%! rand ("state", 20261218);
%! reference = {reshape(mod((1:20*15*3) * 0.618, 1), [], 1), 15, 20, 3, 12, 0.4, 3, 1};
%! [labels0, L0, x0, y0] = TAVLIN (reference{:});
%! calls = 3000;
%! faults = {};
%! returned = 0;
%! rss_at_100 = 0;
%! rss_peak = 0;
%! started = tic ();
%! for i = 1:calls
%!   [args, nout] = random_call ();
%!   [fault, ok] = check_call (args, nout);
%!   returned += ok;
%!   if (! isempty (fault))
%!     faults{end+1} = sprintf ("call %d: %s", i, fault);
%!   endif
%!   if (i == 100)
%!     rss_at_100 = resident_kb ();
%!   elseif (i > 100)
%!     rss_peak = max (rss_peak, resident_kb ());
%!   endif
%! endfor
%! seconds = toc (started);
%! assert (faults, {});
%! ## Both outcomes must be common, or the soak would not exercise them.
%! assert (returned > calls / 4 && returned < calls * 3 / 4, sprintf ("%d of %d calls returned", returned, calls));
%! ## The session still works and still gives the same answer to the same call.
%! [labels1, L1, x1, y1] = TAVLIN (reference{:});
%! assert (labels1, labels0);
%! assert (L1, L0);
%! assert (x1, x0);
%! assert (y1, y0);
%! assert (sum (1:10), 55);
%! growth_kb = rss_peak - rss_at_100;
%! printf ("soak: %d calls (%d returned) in %.1f s, resident memory %d kB after 100 calls, %+d kB at most since\n", ...
%!         calls, returned, seconds, rss_at_100, growth_kb);
%! assert (growth_kb < 8192, sprintf ("resident memory grew by %d kB", growth_kb));

## The errors as the host reports them: Octave puts the function name first.
%!error <^TAVLIN: At least 4 argument is required\.$> TAVLIN (1, 2, 3)
%!error <^TAVLIN: Too many input arguments\.$> TAVLIN (1, 2, 3, 4, 5, 6, 7, 8, 9)
%!error <^TAVLIN: Four outputs required, a labels, the number of labels and the seed positions\.$> [a, b] = TAVLIN (zeros (4, 1), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=SLIC:nlhs TAVLIN (zeros (4, 1), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:nrhs [a, b, c, d] = TAVLIN (zeros (4, 1), 2, 2, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (zeros (4, 1), NaN, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (zeros (4, 1), {2}, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (zeros (3, 1), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (single (zeros (4, 1)), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:kind [a, b, c, d] = TAVLIN (zeros (4, 1), 2, 2, 1, 1, 0.5, 5, 1)
