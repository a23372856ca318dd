## The front end's compiled path (tavlin_private's segment operation) against the M-code
## preparation it replaced (tavlin_superpixels_m_path: double, check, scale,
## floor, permute, bare TAVLIN): the same bits for every class and option.

%!function cubes = class_cubes (rows, cols, bands)
%!  ## One cube per class, each with values the floor acts on: zeros, values
%!  ## below zero where the class has them, and tiny positive values.
%!  c = tavlin_synthetic_scene (rows, cols, bands);
%!  c(2:4, 3:7, 2) = 0;
%!  c(end, :, end) = -0.03;
%!  c(5, 5:9, 1) = 1e-9;
%!  cubes = {c, single(c), int16(round(3000 * c)), uint16(round(3000 * c)), ...
%!           uint8(round(200 * c)), c > median(c(:))};
%!endfunction

%!function check_same (a, b, what)
%!  assert (isequal (a.labels, b.labels), ["labels: " what]);
%!  assert (isequal (a.count, b.count), ["count: " what]);
%!  assert (isequal (size (a.seeds), size (b.seeds)) && isequal (num2hex (a.seeds(:)), num2hex (b.seeds(:))), ...
%!          ["seeds: " what]);
%!  assert (isequal (num2hex ([a.info.SpatialWeight, a.info.Scale]), ...
%!                   num2hex ([b.info.SpatialWeight, b.info.Scale])), ["info: " what]);
%!  ## The M path runs no engine call of its own to report a vector level.
%!  assert (isequal (rmfield (a.info, "SimdLevel"), b.info), ["info: " what]);
%!endfunction

%!function out = call_both (cube, K, kind, weight, connectivity, normalize, nonpositive)
%!  options = {"Distance", kind, "Connectivity", connectivity, "Normalize", normalize, "NonPositive", nonpositive, ...
%!             "Grid", "step"};
%!  [out(2).labels, out(2).count, out(2).seeds, out(2).info] = ...
%!      tavlin_superpixels_m_path (cube, K, kind, weight, connectivity, normalize, nonpositive);
%!  ## The M path knows the kind's constant weight, not the fitted one: the
%!  ## front end is given the weight the M path used.
%!  options(end + 1:end + 2) = {"SpatialWeight", out(2).info.SpatialWeight};
%!  [out(1).labels, out(1).count, out(1).seeds, out(1).info] = tavlin_superpixels (cube, K, options{:});
%!endfunction

## Every class, kind and switch, at the default weight, on a cube whose side
## lengths differ (a row/column swap would show).
%!test
%! cubes = class_cubes (17, 26, 9);
%! names = {"double", "single", "int16", "uint16", "uint8", "logical"};
%! floors = 0;
%! for c = 1:numel (cubes)
%!   for kind = 1:4
%!     for connectivity = [false true]
%!       for normalize = [false true]
%!         for nonpositive = {"floor", "keep"}
%!           out = call_both (cubes{c}, 14, kind, [], connectivity, normalize, nonpositive{1});
%!           what = sprintf ("%s kind %d connectivity %d normalize %d %s", names{c}, kind, connectivity, ...
%!                           normalize, nonpositive{1});
%!           check_same (out(1), out(2), what);
%!           floors += out(1).info.FlooredValues > 0;
%!         endfor
%!       endfor
%!     endfor
%!   endfor
%! endfor
%! ## The floor was exercised, not skipped everywhere.
%! assert (floors >= 6 * 2 * 2 * 2 - 8);

## Given weights, a single-band cube, two rows, the largest K and a cube
## of all zeros (no scale, no floor).
%!test
%! scene = tavlin_synthetic_scene (30, 41, 12);
%! cases = {scene, 60, 2, 0.3; ...
%!          int16(round(-500 + 4000 * scene)), 25, 1, 0.7; ...
%!          single(scene(:, :, 3)), 20, 3, 0.01; ...
%!          uint16(round(1000 * scene(1:2, :, :))), 20, 4, []; ...
%!          zeros(12, 13, 4), 10, 3, []; ...
%!          scene, 41 * 30, 2, 0};
%! for i = 1:rows (cases)
%!   for connectivity = [false true]
%!     out = call_both (cases{i, 1:4}, connectivity, true, "floor");
%!     check_same (out(1), out(2), sprintf ("case %d connectivity %d", i, connectivity));
%!   endfor
%! endfor

## The real scenes, when the sample data is at hand.
%!testif ; isfolder (getenv ("TAVLIN_DATA_DIR"))
%! data = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_corrected.mat"));
%! cube = data.salinasA_corrected;
%! for kind = 1:4
%!   out = call_both (cube, 150, kind, [], true, true, "floor");
%!   check_same (out(1), out(2), sprintf ("Salinas-A kind %d", kind));
%!   out = call_both (int16 (cube), 150, kind, [], false, true, "floor");
%!   check_same (out(1), out(2), sprintf ("Salinas-A int16 kind %d", kind));
%! endfor
