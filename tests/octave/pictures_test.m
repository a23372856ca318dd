## The user's side around the module: the boundary picture, the achievable
## segmentation accuracy, the synthetic scene and the demo.

## Boundary picture: an RGB double image in [0, 1]; exactly the pixels whose
## right or lower neighbour has another label take the boundary colour.
%!test
%! cube = tavlin_synthetic_scene (20, 26, 12);
%! labels = ones (20, 26);
%! labels(:, 14:end) = 2;
%! labels(11:end, 1:13) = 3;
%! rgb = tavlin_boundary_image (cube, labels, "Color", [0 1 0]);
%! assert (size (rgb), [20 26 3]);
%! assert (class (rgb), "double");
%! assert (all (rgb(:) >= 0 & rgb(:) <= 1));
%! boundary = false (20, 26);
%! boundary(:, 13) = true;
%! boundary(10, 1:13) = true;
%! green = rgb(:, :, 1) == 0 & rgb(:, :, 2) == 1 & rgb(:, :, 3) == 0;
%! assert (green(boundary));
%! plain = tavlin_boundary_image (cube, ones (20, 26));
%! assert (rgb(repmat (! boundary, 1, 1, 3)), plain(repmat (! boundary, 1, 1, 3)));

## The stretch maps the chosen percentiles of each band to black and full.
%!test
%! cube = zeros (10, 10, 3);
%! cube(:, :, 1) = reshape (1:100, 10, 10);
%! cube(:, :, 2) = 5;
%! cube(:, :, 3) = reshape (100:-1:1, 10, 10);
%! rgb = tavlin_boundary_image (cube, ones (10, 10), "Bands", [1 2 3], "Stretch", [0 100]);
%! assert (rgb(:, :, 1), (reshape (1:100, 10, 10) - 1) / 99, 1e-12);
%! assert (rgb(:, :, 2), 0.5 * ones (10, 10));
%! assert (rgb(:, :, 3), (reshape (100:-1:1, 10, 10) - 1) / 99, 1e-12);
%! rgb = tavlin_boundary_image (cube, ones (10, 10), "Bands", [1 2 3], "Stretch", [10 90]);
%! assert (nnz (rgb(:, :, 1) == 0), 11);   # values 1 to 11 (the 10th percentile is 11)
%! assert (nnz (rgb(:, :, 1) == 1), 11);   # values 90 to 100

%!error id=TAVLIN:labels tavlin_boundary_image (ones (5, 6, 3), ones (6, 5))
%!error id=TAVLIN:bands tavlin_boundary_image (ones (5, 6, 3), ones (5, 6), "Bands", [1 2 4])
%!error id=TAVLIN:stretch tavlin_boundary_image (ones (5, 6, 3), ones (5, 6), "Stretch", [50 10])
%!error id=TAVLIN:color tavlin_boundary_image (ones (5, 6, 3), ones (5, 6), "Color", [2 0 0])
%!error id=TAVLIN:option tavlin_boundary_image (ones (5, 6, 3), ones (5, 6), "Width", 2)
%!error id=TAVLIN:cube tavlin_boundary_image (zeros (0, 6, 3), zeros (0, 6))

## Achievable accuracy: majority class per superpixel; truth 0 left out,
## label 0 counted wrong.
%!test
%! truth = [1 1 1 2; 1 1 2 2; 3 3 3 3];
%! assert (tavlin_achievable_accuracy (truth, truth), 1);
%! assert (tavlin_achievable_accuracy (ones (3, 4), truth), 5 / 12);
%! labels = [1 1 1 1; 1 1 1 1; 2 2 2 2];
%! assert (tavlin_achievable_accuracy (labels, truth), 9 / 12);
%! truth(1, 4) = 0;
%! labels(3, 1) = 0;
%! assert (tavlin_achievable_accuracy (labels, truth), 8 / 11);
%!error id=TAVLIN:size tavlin_achievable_accuracy (ones (2, 3), ones (3, 2))
%!error id=TAVLIN:truth tavlin_achievable_accuracy (ones (2, 3), [1 2 1.5; 1 1 1])
%!error id=TAVLIN:truth tavlin_achievable_accuracy (ones (2, 3), [1 2 -1; 1 1 1])
%!error id=TAVLIN:truth tavlin_achievable_accuracy (ones (2, 3), [1 2 NaN; 1 1 1])
%!error id=TAVLIN:truth tavlin_achievable_accuracy (ones (2, 3), zeros (2, 3))
%!error id=TAVLIN:truth tavlin_achievable_accuracy (zeros (0, 3), zeros (0, 3))
%!error id=TAVLIN:labels tavlin_achievable_accuracy ([1 2 2.5; 1 1 1], ones (2, 3))
%!error id=TAVLIN:labels tavlin_achievable_accuracy ({1}, 1)
## Whole numbers of any class are fine.
%!assert (tavlin_achievable_accuracy (uint16 ([1 1; 2 2]), int8 ([1 0; 2 3])), 2 / 3)

## help tavlin_demo shows the results output in its synopsis.
%!test
%! text = help ("tavlin_demo");
%! synopsis = text(1:strfind (text, "builds")(1));
%! assert (! isempty (regexpi (synopsis, "results = tavlin_demo\\(")));

## The synthetic scene: the same on every call, positive, the documented
## sizes and six classes, each with a spectrum of its own.
%!test
%! [cube, truth, wavelengths, names] = tavlin_synthetic_scene ();
%! assert (size (cube), [120 160 64]);
%! assert (size (truth), [120 160]);
%! assert (wavelengths([1 end]), [0.4 2.5]);
%! assert (numel (names), 6);
%! assert (unique (truth(:))', 1:6);
%! assert (all (cube(:) > 0));
%! assert (isequal (tavlin_synthetic_scene (), cube));
%! [small, small_truth] = tavlin_synthetic_scene (30, 40, 10);
%! assert (size (small), [30 40 10]);
%! assert (size (small_truth), [30 40]);

## The demo writes its panel and reports one row per kind; on its scene of
## strong shading the angle-based kinds beat the Euclidean distance.
%!test
%! file = [tempname(pwd()) ".png"];
%! unwind_protect
%!   printed = evalc ("results = tavlin_demo (file, 120);");
%!   assert (! isempty (strfind (printed, "accuracy")));
%!   panel = imread (file);
%!   assert (size (panel), [2 * (120 * 2 + 7 * 2 + 16) + 8, 2 * 160 * 2 + 3 * 8, 3]);
%!   assert (class (panel), "uint8");
%!   assert ({results.distance}, {"euclidean", "sam", "sid", "sidtan"});
%!   assert (all ([results.label_count] > 60));
%!   accuracy = [results.accuracy];
%!   ## The angle-based kinds, blind to the shading, stay ahead of the
%!   ## Euclidean distance at its fitted weight.
%!   assert (all (accuracy(2:4) > accuracy(1) + 0.015));
%! unwind_protect_cleanup
%!   if (exist (file, "file"))
%!     delete (file);
%!   endif
%! end_unwind_protect
