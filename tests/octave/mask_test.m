## tavlin_superpixels with 'Mask' and 'NoData': a rotated scene in its fill
## border segmented only where it has data, fill values and NaN outside
## never read, an all-true mask the same bits as none, the rules' errors,
## and the features of a masked segmentation.

## A 96 x 110 scene of 24 bands rotated 30 degrees in its grid: inside, a
## rotated rectangle of the synthetic scene's spectra; outside, fill.
%!function [cube, inside] = rotated_scene (fill)
%!  rows = 96; cols = 110; bands = 24;
%!  scene = tavlin_synthetic_scene (rows, cols, bands);
%!  [r, c] = ndgrid (1:rows, 1:cols);
%!  u = (r - rows / 2) * cos (pi / 6) + (c - cols / 2) * sin (pi / 6);
%!  v = -(r - rows / 2) * sin (pi / 6) + (c - cols / 2) * cos (pi / 6);
%!  inside = abs (u) < 34 & abs (v) < 40;
%!  cube = scene;
%!  cube(repmat (! inside, [1 1 bands])) = fill;
%!endfunction

%!function check_same (a, b, what)
%!  assert (isequal (a{1}, b{1}), ["labels: " what]);
%!  assert (isequal (a{2}, b{2}), ["count: " what]);
%!  assert (isequal (size (a{3}), size (b{3})) && isequal (num2hex (a{3}(:)), num2hex (b{3}(:))), ["seeds: " what]);
%!  assert (isequal (a{4}, b{4}), ["info: " what]);
%!endfunction

%!function out = run_front_end (varargin)
%!  out = cell (1, 4);
%!  [out{:}] = tavlin_superpixels (varargin{:});
%!endfunction

## The fill border carries no label, the labels inside run 1 .. count with no
## gaps, the count is near K for the pixels inside, and the mask and the
## NoData rule give the same bits.
%!test
%! [cube, inside] = rotated_scene (0);
%! assert (nnz (! inside) > 0.4 * numel (inside));
%! for kind = {"sam", "sid", "euclidean"}
%!   by_nodata = run_front_end (cube, 60, "Distance", kind{1}, "NoData", 0);
%!   by_mask = run_front_end (cube, 60, "Distance", kind{1}, "Mask", inside);
%!   check_same (by_nodata, by_mask, kind{1});
%!   labels = by_mask{1};
%!   count = by_mask{2};
%!   assert (all (labels(! inside) == 0), kind{1});
%!   assert (all (labels(inside) >= 1), kind{1});
%!   assert (isequal (unique (labels(inside))', 1:count), kind{1});
%!   assert (count >= 45 && count <= 75, sprintf ("%s: count %d", kind{1}, count));
%!   ## Without the mask the border costs seeds and, under SAM, becomes one
%!   ## superpixel of zero spectra.
%!   unmasked = tavlin_superpixels (cube, 60, "Distance", kind{1});
%!   assert (all (unmasked(:) >= 1));
%! endfor
%! ## Numeric 0/1 masks are masks too; without the connectivity pass the
%! ## border stays 0 as well.
%! check_same (run_front_end (cube, 60, "Mask", double (inside)), run_front_end (cube, 60, "Mask", inside), "0/1");
%! loose = tavlin_superpixels (cube, 60, "Mask", inside, "Connectivity", false);
%! assert (all (loose(! inside) == 0));

## Pixels outside are never read: NaN, Inf or a huge fill there gives the
## same bits as a zero fill, Scale and FlooredValues included; NoData NaN
## finds an all-NaN border, and a NaN inside is still an error.
%!test
%! [zero_cube, inside] = rotated_scene (0);
%! expected = run_front_end (zero_cube, 50, "Distance", "sid", "Mask", inside);
%! [nan_cube, ~] = rotated_scene (NaN);
%! check_same (run_front_end (nan_cube, 50, "Distance", "sid", "NoData", NaN), expected, "NoData NaN");
%! check_same (run_front_end (nan_cube, 50, "Distance", "sid", "Mask", inside), expected, "NaN outside");
%! ## A single cube's fill given as the decimal it was written with.
%! [huge_cube, ~] = rotated_scene (-1e30);
%! check_same (run_front_end (single (huge_cube), 50, "Distance", "sid", "NoData", -1e30), ...
%!             run_front_end (single (zero_cube), 50, "Distance", "sid", "Mask", inside), "single fill");
%! assert (expected{4}.Scale, max (abs (zero_cube(:))));
%! nan_cube(end, end, 3) = 0;    # the corner pixel is outside but not all NaN
%! assert (! inside(end, end));
%! try
%!   tavlin_superpixels (nan_cube, 50, "NoData", NaN);
%!   error ("test:none", "no error for a NaN inside the mask");
%! catch problem
%!   assert (problem.identifier, "TAVLIN:cube");
%! end_try_catch
%! ## Mask and NoData combine: a strip masked inside, the border by NoData.
%! strip = true (size (inside));
%! strip(40:44, :) = false;
%! both = tavlin_superpixels (zero_cube, 50, "Mask", strip, "NoData", 0);
%! assert (all (both(! (inside & strip)) == 0) && all (both(inside & strip) >= 1));
%! check_same (run_front_end (zero_cube, 50, "Mask", strip, "NoData", 0), ...
%!             run_front_end (zero_cube, 50, "Mask", strip & inside), "combined");

## An all-true mask, and a NoData value no pixel has, give the bits of no
## mask for every class, kind and switch.
%!test
%! scene = tavlin_synthetic_scene (37, 41, 9);
%! scene(3:6, 4:9, :) = 0;
%! cubes = {scene, single(scene), uint16(round(4000 * scene))};
%! all_true = true (37, 41);
%! for c = 1:numel (cubes)
%!   for kind = 1:4
%!     for connected = [true false]
%!       options = {"Distance", kind, "Connectivity", connected};
%!       what = sprintf ("class %d, kind %d, connectivity %d", c, kind, connected);
%!       bare = run_front_end (cubes{c}, 30, options{:});
%!       check_same (run_front_end (cubes{c}, 30, options{:}, "Mask", all_true), bare, what);
%!       check_same (run_front_end (cubes{c}, 30, options{:}, "NoData", -7), bare, what);
%!     endfor
%!   endfor
%! endfor

## Masks with little or nothing inside, and counts beyond the pixels inside.
%!test
%! cube = tavlin_synthetic_scene (30, 30, 5);
%! [labels, count, seeds] = tavlin_superpixels (cube, 10, "Mask", false (30, 30));
%! assert (count, 0);
%! assert (all (labels(:) == 0) && isequal (size (labels), [30 30]) && isempty (seeds));
%! ## K = 1 on a strip places no seed of the step grid (a step above the 10 rows): one
%! ## superpixel of the pixels inside, its seed at their centre.
%! strip = false (10, 200);
%! strip(:, 21:150) = true;
%! [labels, count, seeds] = tavlin_superpixels (tavlin_synthetic_scene (10, 200, 5), 1, "Mask", strip, "Grid", "step");
%! assert (count, 1);
%! assert (isequal (labels, double (strip)));
%! assert (seeds, [5.5, 85.5]);
%! ## K above the 40 pixels inside: one seed a pixel, none outside.
%! mask = false (30, 30);
%! mask(5:8, 20:29) = true;
%! [labels, count] = tavlin_superpixels (cube, 900, "Mask", mask, "Connectivity", false);
%! assert (count, 40);
%! assert (all (labels(mask) >= 1 & labels(mask) <= 40) && all (labels(! mask) == 0));

%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", true (7, 6))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", true (6, 7, 2))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", 2 * ones (6, 7))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", repmat ("a", 6, 7))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", sparse (true (6, 7)))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", complex (ones (6, 7)))
%!error id=TAVLIN:mask tavlin_superpixels (ones (6, 7, 2), 4, "Mask", num2cell (true (6, 7)))
%!error id=TAVLIN:nodata tavlin_superpixels (ones (6, 7, 2), 4, "NoData", "0")
%!error id=TAVLIN:nodata tavlin_superpixels (ones (6, 7, 2), 4, "NoData", [0 1])
%!error id=TAVLIN:nodata tavlin_superpixels (ones (6, 7, 2), 4, "NoData", [])
%!error id=TAVLIN:nodata tavlin_superpixels (ones (6, 7, 2), 4, "NoData", true)
%!error id=TAVLIN:nodata tavlin_superpixels (ones (6, 7, 2), 4, "NoData", 1i)

## Pixels outside the mask appear in no superpixel's features nor in the
## region graph, and their values are never read there either.
%!test
%! [zero_cube, inside] = rotated_scene (0);
%! [labels, count] = tavlin_superpixels (zero_cube, 50, "NoData", 0);
%! f = tavlin_superpixel_features (zero_cube, labels);
%! assert (f.Count, count);
%! assert (f.Unassigned, nnz (! inside));
%! assert (sum (f.PixelCount), nnz (inside));
%! assert (all (f.PixelCount > 0));
%! assert (size (f.Adjacency), [count count]);
%! ## Every box lies in the rows and columns that hold data.
%! [r, c] = find (inside);
%! assert (all (f.BoundingBox(:, 1) >= min (r)) && all (f.BoundingBox(:, 3) <= max (r)));
%! assert (all (f.BoundingBox(:, 2) >= min (c)) && all (f.BoundingBox(:, 4) <= max (c)));
%! [nan_cube, ~] = rotated_scene (NaN);
%! g = tavlin_superpixel_features (nan_cube, labels);
%! assert (isequal (num2hex (g.MeanSpectrum(:)), num2hex (f.MeanSpectrum(:))));
%! assert (isequal (g.Adjacency, f.Adjacency) && isequal (g.Perimeter, f.Perimeter));
