## The M-file front end tavlin_superpixels: the cube's row/column mapping,
## classes, options and their defaults, values at or below zero, and its
## errors.

%!function [cube, regions] = quadrant_cube ()
%!  ## A 12 x 30 x 5 cube of four regions of unequal size (rows 1-4 / 5-12,
%!  ## columns 1-20 / 21-30) with distinct spectra and a small texture (no two
%!  ## neighbours alike, as in real data: the angle of two identical spectra
%!  ## can round to NaN), integer valued so every numeric class holds it
%!  ## exactly.
%!  regions = ones (12, 30);
%!  regions(5:end, 1:20) = 2;
%!  regions(1:4, 21:end) = 3;
%!  regions(5:end, 21:end) = 4;
%!  spectra = [10 20 30 40 50; 50 40 30 20 10; 10 50 10 50 10; 30 30 60 30 30];
%!  [r, c, b] = ndgrid (1:12, 1:30, 1:5);
%!  cube = reshape (spectra(regions(:), :), 12, 30, 5) + mod (r + 2 * c + b, 3);
%!endfunction

%!function check_within_regions (labels, regions)
%!  ## Every superpixel lies in one region, every pixel labelled.
%!  assert (all (labels(:) >= 1));
%!  for label = unique (labels(:))'
%!    assert (numel (unique (regions(labels == label))), 1);
%!  endfor
%!endfunction

## Orientation: the label matrix follows the cube's rows and columns; with
## the connectivity pass off, label i is seed i, and the seeds are [row,
## column] inside their own superpixel's region.
%!test
%! [cube, regions] = quadrant_cube ();
%! for distance = {"euclidean", "sam", "sid", "sidtan"}
%!   [labels, count, seeds] = tavlin_superpixels (cube, 30, "Distance", distance{1});
%!   assert (size (labels), [12 30]);
%!   assert (class (labels), "double");
%!   assert (class (count), "double");
%!   assert (max (labels(:)), count);
%!   assert (size (seeds), [count 2]);
%!   check_within_regions (labels, regions);
%!   [labels, count, seeds] = tavlin_superpixels (cube, 30, "Distance", distance{1}, "Connectivity", false);
%!   for label = 1:count
%!     members = find (labels == label);
%!     if (! isempty (members))
%!       seed = round (seeds(label, :));
%!       assert (regions(seed(1), seed(2)), regions(members(1)));
%!       [r, c] = ind2sub ([12 30], members);
%!       assert (seeds(label, :), [mean(r), mean(c)], 1e-12);
%!     endif
%!   endfor
%! endfor

## With the step grid the front end is TAVLIN on the permuted, scaled cube,
## reshaped to rows x cols.
%!test
%! cube = tavlin_synthetic_scene (20, 33, 7);
%! [labels, count, seeds, info] = tavlin_superpixels (cube, 20, "Distance", "sam", "SpatialWeight", 0.1, ...
%!                                                    "Grid", "step");
%! [l, n, x, y] = TAVLIN (permute (cube / max (cube(:)), [3 1 2]), 33, 20, 7, 20, 0.1, 2, 1);
%! assert (labels, reshape (double (l), 20, 33));
%! assert (count, double (n));
%! assert (seeds, [x(:), y(:)]);
%! assert (info.Scale, max (cube(:)));

## Any real numeric or logical class gives the labels of the double cube.
%!test
%! cube = quadrant_cube ();
%! expected = tavlin_superpixels (cube, 8);
%! for class_name = {"single", "uint8", "int16", "uint16", "int32", "uint64"}
%!   assert (tavlin_superpixels (cast (cube, class_name{1}), 8), expected);
%! endfor
%! logical_cube = cube > 25;
%! assert (tavlin_superpixels (logical_cube, 8), tavlin_superpixels (double (logical_cube), 8));

## Defaults: 'sam', connectivity on, the per-kind weights; names and numbers
## select the same kind.
%!test
%! cube = tavlin_synthetic_scene (16, 18, 50);
%! [~, ~, ~, info] = tavlin_superpixels (cube, 10);
%! assert (info.Distance, "sam");
%! assert (info.Connectivity, true);
%! names = {"euclidean", "sam", "sid", "sidtan"};
%! w = 0.0177 * sqrt (50);
%! weights = [w / (1 + w), 0.05, 0.003, 0.0002];
%! for kind = 1:4
%!   [by_name, ~, ~, info] = tavlin_superpixels (cube, 10, "distance", upper (names{kind}));
%!   assert (info.DistanceKind, kind);
%!   ## The weight fitted to the scene, never below the kind's constant (the
%!   ## constant itself on a flat cube), is the weight used.
%!   assert (info.SpatialWeight >= weights(kind) && info.SpatialWeight < 1);
%!   assert (tavlin_superpixels (cube, 10, "Distance", kind, "SpatialWeight", info.SpatialWeight), by_name);
%!   [~, ~, ~, flat] = tavlin_superpixels (0.5 * ones (16, 18, 50), 10, "Distance", kind);
%!   assert (flat.SpatialWeight, weights(kind));
%!   assert (tavlin_superpixels (cube, 10, "Distance", kind), by_name);
%! endfor

## Connectivity off: one label per seed, every seed a finite position.
%!test
%! cube = tavlin_synthetic_scene (30, 40, 8);
%! [labels, count, seeds] = tavlin_superpixels (cube, 12, "Connectivity", false);
%! [~, n, ~, ~] = TAVLIN (zeros (8 * 1200, 1), 40, 30, 8, 12, 0.5, 1, 0);
%! assert (count, double (n));
%! assert (all (isfinite (seeds(:))));
%! assert (all (labels(:) >= 0 & labels(:) <= count));

## Values at or below zero: 'floor' (the default) raises them before the call
## and counts them; 'keep' passes them, so the divergence kinds leave such
## pixels unclaimed when the connectivity pass is off. The other kinds never
## change values.
%!test
%! cube = tavlin_synthetic_scene (24, 30, 6);
%! cube(3:6, 4:9, 2) = 0;
%! cube(15, 20:25, 5) = -0.02;
%! low = nnz (cube < 1e-6 * max (abs (cube(:))));
%! for kind = 3:4
%!   [kept, ~, ~, info] = tavlin_superpixels (cube, 12, "Distance", kind, "Connectivity", false, ...
%!                                            "NonPositive", "keep");
%!   assert (info.FlooredValues, 0);
%!   assert (any (kept(:) == 0));
%!   [floored, ~, ~, info] = tavlin_superpixels (cube, 12, "Distance", kind, "Connectivity", false);
%!   assert (info.FlooredValues, low);
%!   assert (all (floored(:) >= 1));
%! endfor
%! [~, ~, ~, info] = tavlin_superpixels (cube, 12, "Distance", "sam");
%! assert (info.FlooredValues, 0);

## FlooredValues counts band values, not pixels: two pixels, five values.
%!test
%! cube = tavlin_synthetic_scene (10, 12, 6);
%! cube(2, 3, [1 2 4]) = 0;
%! cube(7, 9, [5 6]) = -1;
%! [~, ~, ~, info] = tavlin_superpixels (cube, 6, "Distance", "sid");
%! assert (info.FlooredValues, 5);

## A K whose step grid fits no seed gives one superpixel covering the cube, its
## seed at the centre, with the connectivity pass on or off; the bare module
## places no seed there and labels every pixel 0.
%!test
%! cases = {tavlin_synthetic_scene(1, 50, 4), 5; tavlin_synthetic_scene(83, 86, 5), 1; ...
%!          int16(1000 * tavlin_synthetic_scene(40, 3, 5)), 2};
%! for i = 1:rows (cases)
%!   [cube, K] = cases{i, :};
%!   [rows, cols, bands] = size (cube);
%!   for connectivity = [true false]
%!     [labels, count, seeds] = tavlin_superpixels (cube, K, "Connectivity", connectivity, "Grid", "step");
%!     assert (count, 1);
%!     assert (labels, ones (rows, cols));
%!     assert (seeds, [(rows + 1) / 2, (cols + 1) / 2]);
%!   endfor
%!   [l, n, ~, ~] = TAVLIN (permute (double (cube), [3 1 2]), cols, rows, bands, K, 0.05, 2, 1);
%!   assert ([double(n), double(max (l(:)))], [0, 0]);
%! endfor
%! ## One seed more and the grid places seeds again.
%! [~, count] = tavlin_superpixels (cases{1, 1}, 50, "Grid", "step");
%! assert (count > 1);
%! ## The count grid places the K seeds asked for on the same thin cubes.
%! for i = 1:size (cases, 1)
%!   [~, count, ~, info] = tavlin_superpixels (cases{i, :}, "Connectivity", false);
%!   assert ([count, info.K], [cases{i, 2}, cases{i, 2}]);
%!   assert (info.Grid, "count");
%! endfor

## Normalize off passes the values as they are.
%!test
%! cube = 100 * tavlin_synthetic_scene (20, 24, 6);
%! [labels, ~, ~, info] = tavlin_superpixels (cube, 9, "Normalize", false, "Distance", 1, "SpatialWeight", 0.3, ...
%!                                          "Grid", "step");
%! [l, ~, ~, ~] = TAVLIN (permute (cube, [3 1 2]), 24, 20, 6, 9, 0.3, 1, 1);
%! assert (labels, reshape (double (l), 20, 24));
%! assert (info.Scale, 1);

## A real scene, when the sample data is at hand: every kind at its default
## weight gives superpixels that nearly never straddle two ground-truth
## classes, and as many as asked for, give or take the grid.
%!testif ; isfolder (getenv ("TAVLIN_DATA_DIR"))
%! data = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_corrected.mat"));
%! truth = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_gt.mat"));
%! for distance = {"euclidean", "sam", "sid", "sidtan"}
%!   [labels, count] = tavlin_superpixels (data.salinasA_corrected, 150, "Distance", distance{1});
%!   assert (tavlin_achievable_accuracy (labels, truth.salinasA_gt) > 0.99, distance{1});
%!   assert (count >= 100 && count <= 200);
%! endfor

## Errors, by identifier.
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2))
%!error id=TAVLIN:cube tavlin_superpixels ("abc", 2)
%!error id=TAVLIN:cube tavlin_superpixels ({1}, 2)
%!error id=TAVLIN:cube tavlin_superpixels (complex (ones (4, 4, 2)), 2)
%!error id=TAVLIN:cube tavlin_superpixels (ones (4, 4, 2, 2), 2)
%!error id=TAVLIN:cube tavlin_superpixels (NaN (4, 4, 2), 2)
%!error id=TAVLIN:cube tavlin_superpixels ([1 Inf; 1 1], 2)
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), 0)
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), 2.5)
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), -3)
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), NaN)
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), [2 3])
%!error id=TAVLIN:count tavlin_superpixels (ones (4, 4, 2), "4")
%!error id=TAVLIN:option tavlin_superpixels (ones (4, 4, 2), 2, "Distance")
%!error id=TAVLIN:option tavlin_superpixels (ones (4, 4, 2), 2, "Compactness", 10)
%!error id=TAVLIN:option tavlin_superpixels (ones (4, 4, 2), 2, 3, 10)
%!error id=TAVLIN:distance tavlin_superpixels (ones (4, 4, 2), 2, "Distance", "cosine")
%!error id=TAVLIN:distance tavlin_superpixels (ones (4, 4, 2), 2, "Distance", 5)
%!error id=TAVLIN:distance tavlin_superpixels (ones (4, 4, 2), 2, "Distance", 2.5)
%!error id=TAVLIN:weight tavlin_superpixels (ones (4, 4, 2), 2, "SpatialWeight", -0.1)
%!error id=TAVLIN:weight tavlin_superpixels (ones (4, 4, 2), 2, "SpatialWeight", 1.5)
%!error id=TAVLIN:weight tavlin_superpixels (ones (4, 4, 2), 2, "SpatialWeight", NaN)
%!error id=TAVLIN:weight tavlin_superpixels (ones (4, 4, 2), 2, "SpatialWeight", "high")
%!error id=TAVLIN:connectivity tavlin_superpixels (ones (4, 4, 2), 2, "Connectivity", 2)
%!error id=TAVLIN:connectivity tavlin_superpixels (ones (4, 4, 2), 2, "Connectivity", "on")
%!error id=TAVLIN:normalize tavlin_superpixels (ones (4, 4, 2), 2, "Normalize", [1 1])
%!error id=TAVLIN:nonpositive tavlin_superpixels (ones (4, 4, 2), 2, "NonPositive", "clip")

## The host stays usable after front-end errors.
%!test
%! cube = quadrant_cube ();
%! expected = tavlin_superpixels (cube, 8);
%! for i = 1:50
%!   try
%!     tavlin_superpixels (cube, 8, "Distance", 7);
%!   catch
%!   end_try_catch
%! endfor
%! assert (tavlin_superpixels (cube, 8), expected);

%!test
%! ## Identical spectra: the cosine rounds to (or past) 1; the clamp gives an
%! ## angle of 0, so every pixel has a seed.
%! for distance = {"sam", "sidtan"}
%!   labels = tavlin_superpixels (ones (40, 30, 3), 12, "Distance", distance{1}, "Connectivity", false);
%!   assert (all (labels(:) >= 1));
%!   assert (numel (unique (labels)), numel (unique (tavlin_superpixels (ones (40, 30, 3), 12, "Distance", "euclidean", "Connectivity", false))));
%! endfor

## info.SimdLevel names the engine's vector level for the call, the same for
## every call of a process and every kind, and TAVLIN_SIMD_LEVEL, read by a
## fresh process, lowers the level.
%!test
%! levels = {"portable", "sse2", "avx2", "avx512"};
%! cube = tavlin_synthetic_scene (20, 24, 6);
%! [~, ~, ~, angle] = tavlin_superpixels (cube, 10, "Distance", "sam");
%! [~, ~, ~, divergence] = tavlin_superpixels (cube, 10, "Distance", "sid");
%! assert (any (strcmp (angle.SimdLevel, levels)));
%! assert (divergence.SimdLevel, angle.SimdLevel);
%! script = sprintf (["addpath ('%s'); [~, ~, ~, i] = tavlin_superpixels (tavlin_synthetic_scene (20, 24, 6), " ...
%!                    "10); printf ('%%s', i.SimdLevel);"], fileparts (which ("tavlin_superpixels")));
%! [status, out] = system (sprintf ('TAVLIN_SIMD_LEVEL=portable "%s" --norc --no-history --quiet --eval "%s"', ...
%!                                  fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%! assert (status, 0);
%! assert (strtrim (out), "portable");
