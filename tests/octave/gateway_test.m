## The real TAVLIN.mex inside Octave: output shapes and classes, the count
## errors as Octave reports them, the input errors by identifier, calls with
## no seed, and a host that stays usable after errors.

%!function args = sample_call (W, H, B, K, kind, connectivity)
%!  ## Eight inputs for a W x H image of B bands: two spectral halves along x
%!  ## with a smooth ripple, all values positive.
%!  [x, y, b] = ndgrid (0:W-1, 0:H-1, 0:B-1);
%!  image = 0.2 + 0.5 * (x >= W / 2) .* (b / max (B - 1, 1)) + 0.05 * sin (x + 2 * y + b);
%!  image = permute (image, [3 1 2]);
%!  args = {image, H, W, B, K, 0.3, kind, connectivity};
%!endfunction

%!function message = error_message (f)
%!  try
%!    f ();
%!    message = "";
%!  catch err
%!    message = {err.identifier, err.message};
%!  end_try_catch
%!endfunction

## Shapes and classes with the switch on and off, for every kind.
%!test
%! W = 14; H = 9; B = 6; N = W * H;
%! for kind = 1:4
%!   for connectivity = [0 1]
%!     args = sample_call (W, H, B, 12, kind, connectivity);
%!     [labels, count, seed_x, seed_y] = TAVLIN (args{:});
%!     assert (class (labels), "int32");
%!     assert (size (labels), [1 N]);
%!     assert (class (count), "int32");
%!     assert (size (count), [1 1]);
%!     assert (class (seed_x), "double");
%!     assert (class (seed_y), "double");
%!     assert (size (seed_x), [1 double(count)]);
%!     assert (size (seed_y), [1 double(count)]);
%!     assert (all (labels >= 0 & labels <= count));
%!     if (connectivity)
%!       assert (all (labels >= 1));
%!       assert (unique (labels), int32 (1:count));
%!     else
%!       ## Without the pass there is one label per seed, every seed placed.
%!       assert (all (isfinite ([seed_x, seed_y])));
%!       assert (all (seed_x >= 1 & seed_x <= W & seed_y >= 1 & seed_y <= H));
%!     endif
%!   endfor
%! endfor

## The three count errors, with the texts and identifier Octave reports (it
## puts the function name in front of a module's error message).
%!test
%! args = sample_call (6, 5, 3, 4, 1, 1);
%! nine = [args, {1}];
%! assert (error_message (@() TAVLIN (1, 2, 3)), {"", "TAVLIN: At least 4 argument is required."});
%! assert (error_message (@() TAVLIN (nine{:})), {"", "TAVLIN: Too many input arguments."});
%! nlhs_error = {"SLIC:nlhs", ...
%!               "TAVLIN: Four outputs required, a labels, the number of labels and the seed positions."};
%! assert (error_message (@() TAVLIN (args{:})), nlhs_error);
%!error <Four outputs required> [a, b, c] = TAVLIN (1, 1, 1, 1, 1, 1, 1, 1)
%!error id=SLIC:nlhs [a, b, c, d, e] = TAVLIN (1, 1, 1, 1, 1, 1, 1, 1)
%!error id=SLIC:nlhs x = TAVLIN (1, 1, 1, 1, 1, 1, 1, 1)
## Too few inputs is reported before a wrong output count.
%!error <At least 4 argument is required> x = TAVLIN (1, 2, 3)

## Each input error by identifier.
%!error id=TAVLIN:nrhs [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1)
%!error id=TAVLIN:nrhs [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1, 1, 0.5, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), -1, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 2, NaN, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1e10, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 2 + 1i, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), [], 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1, 1, "w", 1, 1)
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1, 1, 0.5, 1, {1})
%!error id=TAVLIN:input [a, b, c, d] = TAVLIN (ones (4, 1), 65536, 65536, 0, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (single (ones (4, 1)), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (int32 (ones (4, 1)), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (complex (ones (4, 1)), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (sparse (ones (4, 1)), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:image [a, b, c, d] = TAVLIN (ones (3, 1), 2, 2, 1, 1, 0.5, 1, 1)
%!error id=TAVLIN:kind [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1, 1, 0.5, 0, 1)
%!error id=TAVLIN:kind [a, b, c, d] = TAVLIN (ones (4, 1), 2, 2, 1, 1, 0.5, 5, 1)

## Scalars of any numeric or logical class are read by value, truncated.
%!test
%! args = sample_call (10, 8, 4, 6, 2, 1);
%! [l1, n1, x1, y1] = TAVLIN (args{:});
%! [l2, n2, x2, y2] = TAVLIN (args{1}, int16 (8), uint8 (10), single (4.9), int32 (6), ...
%!                            single (0.3), 2.7, true);
%! assert (isequal (l1, l2) && isequal (n1, n2));
%! assert (x2, x1, 1e-6);   # the weight went through single precision
%! assert (y2, y1, 1e-6);

## No seed (K = 0): all labels 0, count 0, empty 1 x 0 seed rows, whatever
## the switch.
%!test
%! for connectivity = [0 1]
%!   args = sample_call (7, 5, 3, 0, 3, connectivity);
%!   [labels, count, seed_x, seed_y] = TAVLIN (args{:});
%!   assert (labels, zeros (1, 35, "int32"));
%!   assert (count, int32 (0));
%!   assert (size (seed_x), [1 0]);
%!   assert (size (seed_y), [1 0]);
%!   assert (class (seed_x), "double");
%! endfor

## An empty image (W = 0) gives empty outputs, not an error.
%!test
%! [labels, count, seed_x, seed_y] = TAVLIN (zeros (0, 1), 5, 0, 3, 4, 0.5, 1, 1);
%! assert (size (labels), [1 0]);
%! assert (count, int32 (0));
%! assert (isempty (seed_x) && isempty (seed_y));

## The host stays usable after many errors: a later call gives the very same
## result as one made before them.
%!test
%! args = sample_call (16, 12, 5, 10, 4, 1);
%! [l1, n1, x1, y1] = TAVLIN (args{:});
%! bad = args;
%! bad{7} = 9;
%! for i = 1:200
%!   try
%!     [a, b, c, d] = TAVLIN (bad{:});
%!   catch
%!   end_try_catch
%!   try
%!     x = TAVLIN (args{:});
%!   catch
%!   end_try_catch
%! endfor
%! [l2, n2, x2, y2] = TAVLIN (args{:});
%! assert (isequal (l1, l2) && isequal (n1, n2) && isequal (x1, x2) && isequal (y1, y2));
%! assert (sum (ones (3)) (2), 3);
