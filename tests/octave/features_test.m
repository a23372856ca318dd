## tavlin_superpixel_features and the quality measures: small maps checked by
## hand, the stated order of sums to the bit, thread-count independence,
## input errors, and a real scene.

## A 3 x 4 map with one unassigned pixel, its cube and its truth:
##   1 1 2 2     band 1: 0 1 2 3, 10 11 ..., band 2: all 1    truth 1 1 2 2
##   1 3 3 2                                                         1 1 2 2
##   0 3 3 2                                                         0 0 2 2
%!shared labels, cube, truth
%! labels = [1 1 2 2; 1 3 3 2; 0 3 3 2];
%! cube = cat (3, [0 1 2 3; 10 11 12 13; 20 21 22 23], ones (3, 4));
%! truth = [1 1 2 2; 1 1 2 2; 0 0 2 2];

%!test
%! f = tavlin_superpixel_features (cube, labels, "StdSpectrum", true);
%! assert (f.Count, 3);
%! assert (f.PixelCount, [3; 4; 4]);
%! assert (f.MeanSpectrum, [11/3 1; 41/4 1; 16.5 1], 1e-14);
%! assert (f.StdSpectrum, [std([0 1 10]) 0; std([2 3 13 23]) 0; sqrt(101/3) 0], 1e-14);
%! assert (f.Centroid, [4/3 4/3; 7/4 15/4; 2.5 2.5], 1e-15);
%! assert (f.BoundingBox, [1 1 2 2; 1 3 3 4; 2 2 3 3]);
%! assert (f.Perimeter, [8; 10; 8]);
%! assert (issparse (f.Adjacency));
%! assert (full (f.Adjacency), [0 1 2; 1 0 3; 2 3 0]);
%! assert (f.Unassigned, 1);

## Without the option there is no StdSpectrum; classes other than double are
## read as they are; an unused label is an empty superpixel.
%!test
%! f = tavlin_superpixel_features (uint16 (cube), uint8 (labels));
%! assert (! isfield (f, "StdSpectrum"));
%! assert (f.MeanSpectrum, [11/3 1; 41/4 1; 16.5 1], 1e-14);
%! g = tavlin_superpixel_features (single (cube), labels + 2 * (labels == 3));
%! assert (g.Count, 5);
%! assert (g.PixelCount', [3 4 0 0 4]);
%! assert (all (isnan ([g.MeanSpectrum(3, :), g.Centroid(3, :), g.BoundingBox(3, :)])));
%! assert (size (g.Adjacency), [5 5]);
%! assert (full (g.Adjacency(5, 1:2)), [2 3]);
%! none = tavlin_superpixel_features (ones (2, 3, 4), zeros (2, 3));
%! assert (none.Count, 0);
%! assert (size (none.MeanSpectrum), [0 4]);
%! assert (none.Unassigned, 6);

## Each mean is the sum over the superpixel's pixels row by row, divided once,
## to the bit; and every thread count gives the same bits.
%!test
%! rand ("seed", 13);
%! rows = 19; cols = 23; bands = 5;
%! c = rand (rows, cols, bands) * 1000 - 3;
%! l = floor (rand (rows, cols) * 31);
%! old = getenv ("TAVLIN_NUM_THREADS");
%! unwind_protect
%!   setenv ("TAVLIN_NUM_THREADS", "1");
%!   one = tavlin_superpixel_features (c, l, "StdSpectrum", true);
%!   for threads = {"2", "5", "16"}
%!     setenv ("TAVLIN_NUM_THREADS", threads{1});
%!     f = tavlin_superpixel_features (c, l, "StdSpectrum", true);
%!     assert (isequal (num2hex (f.MeanSpectrum(:)), num2hex (one.MeanSpectrum(:))));
%!     assert (isequal (num2hex (f.StdSpectrum(:)), num2hex (one.StdSpectrum(:))));
%!     assert (isequal (f.Adjacency, one.Adjacency) && isequal (f.Centroid, one.Centroid));
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("TAVLIN_NUM_THREADS", old);
%! end_unwind_protect
%! for i = [1 7 30]
%!   for b = [1 bands]
%!     s = 0;
%!     for r = 1:rows
%!       for k = 1:cols
%!         if (l(r, k) == i)
%!           s = s + c(r, k, b);
%!         endif
%!       endfor
%!     endfor
%!     assert (num2hex (one.MeanSpectrum(i, b)), num2hex (s / sum (l(:) == i)));
%!   endfor
%! endfor

%!test
%! ## Superpixel 3 keeps three pixels of known truth, one of segment 1 and two
%! ## of segment 2: each adds 1; ten pixels have non-zero truth.
%! assert (tavlin_undersegmentation_error (labels, truth), 0.2);
%! assert (tavlin_undersegmentation_error (ones (1, 6), [1 1 1 2 2 2]), 1);
%! assert (tavlin_undersegmentation_error (1:6, [1 1 1 2 2 2]), 0);

%!test
%! ## Truth boundary pixels (1, 2), (2, 1), (2, 2) and, background facing
%! ## segment 2, (3, 2); the first two lie on superpixel boundaries.
%! assert (tavlin_boundary_recall (labels, truth, 0), 0.5);
%! assert (tavlin_boundary_recall (labels, truth, 1), 1);
%! ## Truth boundary at column 2, superpixel boundary at column 4.
%! l = [1 1 1 1 2 2]; t = [1 1 2 2 2 2];
%! for r = 0:4
%!   assert (tavlin_boundary_recall (l, t, r), double (r >= 2));
%!   assert (tavlin_boundary_recall (l', t', r), double (r >= 2));
%! endfor
%! assert (tavlin_boundary_recall (l, t), 1);
%! assert (tavlin_boundary_recall (l, t, Inf), 1);
%! assert (tavlin_boundary_recall (l, [0 0 0 1 1 1], 0), 0);
%! assert (tavlin_boundary_recall (l, [0 0 0 1 1 1], 1), 1);
%! assert (isnan (tavlin_boundary_recall (l, ones (1, 6))));

%!test
%! q = 4 * pi * [3 4 4] ./ [8 10 8] .^ 2;
%! assert (tavlin_compactness (labels), sum ([3 4 4] .* q) / 11, 1e-15);
%! assert (tavlin_compactness (ones (3)), pi / 4, 1e-15);
%! assert (tavlin_compactness (kron ([1 2; 3 4], ones (5))), pi / 4, 1e-15);
%! assert (tavlin_compactness (reshape (1:12, 3, 4)), pi / 4, 1e-15);
%! assert (tavlin_compactness ([1 1 1 1]), 4 * pi * 4 / 100, 1e-15);
%! assert (isnan (tavlin_compactness (zeros (2))));

## Sizes and labels are checked before anything is computed.
%!error id=TAVLIN:size tavlin_superpixel_features (ones (3, 4, 2), ones (4, 3))
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (3, 4, 2), ones (3, 4, 2))
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), [1 2; 3 -1])
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), [1 2; 3 1.5])
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), [1 2; 3 NaN])
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), [1 2; 3 5])
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), [1 2; 3 1e300])
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), {1})
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), complex (ones (2)))
%!error id=TAVLIN:labels tavlin_superpixel_features (ones (2, 2, 2), sparse (ones (2)))
%!error id=TAVLIN:cube tavlin_superpixel_features ("abcd", ones (1, 4))
%!error id=TAVLIN:cube tavlin_superpixel_features (ones (2, 2, 2, 2), ones (2))
%!error id=TAVLIN:option tavlin_superpixel_features (ones (2, 2), ones (2), "StdSpectrum")
%!error id=TAVLIN:option tavlin_superpixel_features (ones (2, 2), ones (2), "Std", true)
%!error id=TAVLIN:option tavlin_superpixel_features (ones (2, 2), ones (2), "StdSpectrum", 2)
%!error id=TAVLIN:arguments tavlin_superpixel_features (ones (2, 2))
%!error id=TAVLIN:size tavlin_undersegmentation_error (ones (2, 3), ones (3, 2))
%!error id=TAVLIN:size tavlin_boundary_recall (ones (2, 3), ones (2, 2))
%!error id=TAVLIN:labels tavlin_undersegmentation_error ([0 -1], [1 1])
%!error id=TAVLIN:labels tavlin_compactness ([1 2 7])
%!error id=TAVLIN:truth tavlin_undersegmentation_error ([1 1], [1 -2])
%!error id=TAVLIN:truth tavlin_boundary_recall ([1 1], [1 0.5])
%!error id=TAVLIN:truth tavlin_boundary_recall ([1 1], [1 2^31])
%!error id=TAVLIN:tolerance tavlin_boundary_recall ([1 1], [1 1], -1)
%!error id=TAVLIN:tolerance tavlin_boundary_recall ([1 1], [1 1], 1.5)
%!error id=TAVLIN:tolerance tavlin_boundary_recall ([1 1], [1 1], NaN)
%!error id=TAVLIN:tolerance tavlin_boundary_recall ([1 1], [1 1], [1 2])

## Salinas-A: the features agree with a count in M code, the graph with the
## neighbouring pairs, and centroids lie near their superpixels, which the
## seeds after the connectivity pass do not.
%!testif ; isfolder (getenv ("TAVLIN_DATA_DIR"))
%! data = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_corrected.mat"));
%! gt = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_gt.mat"));
%! cube = data.(fieldnames (data){1});
%! truth = gt.(fieldnames (gt){1});
%! [l, count] = tavlin_superpixels (cube, 100);
%! f = tavlin_superpixel_features (cube, l);
%! [rows, cols, bands] = size (cube);
%! assert (f.PixelCount, accumarray (l(:), 1, [count 1]));
%! means = zeros (count, bands);
%! for b = 1:bands
%!   means(:, b) = accumarray (l(:), reshape (double (cube(:, :, b)), [], 1), [count 1]) ./ f.PixelCount;
%! endfor
%! assert (f.MeanSpectrum, means, 1e-9 * max (abs (means(:))));
%! [r, c] = ndgrid (1:rows, 1:cols);
%! assert (f.Centroid, [accumarray(l(:), r(:)), accumarray(l(:), c(:))] ./ f.PixelCount, 1e-12);
%! a = l(:, 1:end - 1); b = l(:, 2:end); d = l(1:end - 1, :); e = l(2:end, :);
%! pairs = [a(:), b(:); d(:), e(:)];
%! pairs = pairs(pairs(:, 1) != pairs(:, 2), :);
%! expected = sparse ([pairs(:, 1); pairs(:, 2)], [pairs(:, 2); pairs(:, 1)], 1, count, count);
%! assert (isequal (f.Adjacency, expected));
%! [~, ~, seeds] = tavlin_superpixels (cube, 100);
%! placed = find (all (isfinite (seeds), 2));
%! own = @(at, ids) mean (l(sub2ind (size (l), round (at(ids, 1)), round (at(ids, 2)))) == ids);
%! assert (own (f.Centroid, (1:count)') > 0.9);
%! assert (own (f.Centroid, (1:count)') > 2 * own (seeds, placed));
%! ue = tavlin_undersegmentation_error (l, truth);
%! br = tavlin_boundary_recall (l, truth);
%! co = tavlin_compactness (l);
%! assert (ue > 0 && ue < 0.5 && br > 0.5 && br <= 1 && co > 0.2 && co < pi / 4);
