## The front ends' rough edges, as a table of cases: every error names the
## function the user called (never a private module) under its TAVLIN
## identifier; a K above the pixel count is lowered and reported in info; a
## truth map with no labelled pixel is refused by every measure that needs
## one; one-band cubes warn for the angle and divergence kinds; values whose
## distance sums would overflow with 'Normalize' false are refused; and the
## host's out-of-memory errors carry TAVLIN:memory.

%!function [identifier, message] = error_of (call)
%!  identifier = "";
%!  message = "";
%!  try
%!    call ();
%!  catch problem
%!    identifier = problem.identifier;
%!    message = problem.message;
%!  end_try_catch
%!endfunction

%!function check_error (call, identifier, pattern, what)
%!  [got_identifier, got_message] = error_of (call);
%!  assert (got_identifier, identifier, what);
%!  assert (! isempty (regexp (got_message, pattern, "once")), sprintf ("%s: message '%s'", what, got_message));
%!  assert (isempty (regexp (got_message, "tavlin_(segment|features)\\>", "once")), ...
%!          sprintf ("%s names a private module: '%s'", what, got_message));
%!endfunction

## Errors: the user's function, first in the message, and the identifier.
%!test
%! cube = tavlin_synthetic_scene (12, 14, 5);
%! L = tavlin_superpixels (cube, 6);
%! gt = 1 + (L > 3);
%! cases = {
%!   @() tavlin_superpixels (NaN (4, 4, 2), 2), "TAVLIN:cube", "^tavlin_superpixels: .*'NoData', NaN.*'Mask'";
%!   @() tavlin_superpixels ("abc", 2), "TAVLIN:cube", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 0), "TAVLIN:count", "^tavlin_superpixels: K must be a whole number";
%!   @() tavlin_superpixels (cube, Inf), "TAVLIN:count", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 2.5), "TAVLIN:count", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, sparse (4)), "TAVLIN:count", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Distance"), "TAVLIN:option", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, ["Distance"; "Distance"], "sam"), "TAVLIN:option", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Distance", ["sam"; "sam"]), "TAVLIN:distance", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Distance", sparse (2)), "TAVLIN:distance", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "SpatialWeight", sparse (0.5)), "TAVLIN:weight", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Connectivity", complex (1, 0)), "TAVLIN:connectivity", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Normalize", sparse (true)), "TAVLIN:normalize", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NonPositive", ["floor"; "floor"]), "TAVLIN:nonpositive", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NonPositive", ["keep"; "keep"]), "TAVLIN:nonpositive", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NonPositive", {"floor"}), "TAVLIN:nonpositive", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NonPositive", "flo"), "TAVLIN:nonpositive", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NonPositive", 1), "TAVLIN:nonpositive", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "Mask", true (3)), "TAVLIN:mask", "^tavlin_superpixels: ";
%!   @() tavlin_superpixels (cube, 4, "NoData", "0"), "TAVLIN:nodata", "^tavlin_superpixels: ";
%!   @() tavlin_superpixel_features (cube, L'), "TAVLIN:size", "^tavlin_superpixel_features: ";
%!   @() tavlin_superpixel_features (ones (2, 2, 2, 2), ones (2)), "TAVLIN:cube", "^tavlin_superpixel_features: ";
%!   @() tavlin_superpixel_features (cube, L - 2), "TAVLIN:labels", "^tavlin_superpixel_features: ";
%!   @() tavlin_superpixel_features (cube, L, ["StdSpectrum"; "StdSpectrum"], true), "TAVLIN:option", ...
%!       "^tavlin_superpixel_features: ";
%!   @() tavlin_undersegmentation_error (L', gt), "TAVLIN:size", "^tavlin_undersegmentation_error: labels and truth";
%!   @() tavlin_undersegmentation_error (L, -gt), "TAVLIN:truth", "^tavlin_undersegmentation_error: ";
%!   @() tavlin_boundary_recall (L, gt, -1), "TAVLIN:tolerance", "^tavlin_boundary_recall: The tolerance";
%!   @() tavlin_boundary_recall (L, gt'), "TAVLIN:size", "^tavlin_boundary_recall: ";
%!   @() tavlin_compactness ([1 2 7]), "TAVLIN:labels", "^tavlin_compactness: ";
%!   @() tavlin_achievable_accuracy (L', gt), "TAVLIN:size", "^tavlin_achievable_accuracy: ";
%!   @() tavlin_achievable_accuracy (L, gt - 2), "TAVLIN:truth", "^tavlin_achievable_accuracy: ";
%!   @() tavlin_synthetic_scene ([10 20], 5, 3), "TAVLIN:size", "^tavlin_synthetic_scene: ";
%!   @() tavlin_synthetic_scene (10, 5, 2.5), "TAVLIN:size", "^tavlin_synthetic_scene: ";
%!   @() tavlin_synthetic_scene (0, 5, 3), "TAVLIN:size", "^tavlin_synthetic_scene: ";
%!   @() tavlin_synthetic_scene (["10"; "10"], 5, 3), "TAVLIN:size", "^tavlin_synthetic_scene: "};
%! for i = 1:rows (cases)
%!   check_error (cases{i, :}, sprintf ("case %d", i));
%! endfor

## A truth map with no labelled pixel: every measure that needs one raises
## the same error, named for the function called, whatever the map's class;
## one labelled pixel is enough.
%!test
%! L = [1 1 2; 1 2 2];
%! measures = {"tavlin_achievable_accuracy", "tavlin_undersegmentation_error", "tavlin_boundary_recall"};
%! for i = 1:numel (measures)
%!   for truth = {zeros(2, 3), false(2, 3), zeros(2, 3, "uint8"), zeros(0, 0)}
%!     labels = L(1:rows (truth{1}), 1:columns (truth{1}));
%!     [identifier, message] = error_of (@() feval (measures{i}, labels, truth{1}));
%!     assert (identifier, "TAVLIN:truth");
%!     assert (message, [measures{i} ": truth has no labelled pixel: every value is 0, so there is nothing to measure."]);
%!   endfor
%!   assert (isfinite (feval (measures{i}, L, [0 0 0; 0 0 1])));
%! endfor

## K above the pixel count: lowered to it (to the pixels inside with a
## mask), the result that of K at that count, and info says both.
%!test
%! cube = tavlin_synthetic_scene (20, 21, 3);
%! [l0, n0, s0, i0] = tavlin_superpixels (cube, 420, "Connectivity", false);
%! assert (n0, 420);
%! assert ([i0.RequestedK, i0.K], [420, 420]);
%! for K = {421, 500, 1e12, 1e300, uint16(500), int64(9e18)}
%!   [l, n, s, info] = tavlin_superpixels (cube, K{1}, "Connectivity", false);
%!   assert (isequal (l, l0) && isequal (n, n0) && isequal (s, s0));
%!   assert (info.RequestedK, double (K{1}));
%!   assert (class (info.RequestedK), "double");
%!   assert (info.K, 420);
%! endfor
%! mask = true (20, 21);
%! mask(1:5, :) = false;
%! [l, n, ~, info] = tavlin_superpixels (cube, 1e300, "Mask", mask, "Connectivity", false);
%! [lm, nm] = tavlin_superpixels (cube, 315, "Mask", mask, "Connectivity", false);
%! assert (isequal (l, lm) && n == nm && n == 315);
%! assert ([info.RequestedK, info.K], [1e300, 315]);
%! [~, n, ~, info] = tavlin_superpixels (cube, 9);
%! assert ([info.RequestedK, info.K], [9, 9]);
%! [l, n, ~, info] = tavlin_superpixels (zeros (0, 5, 3), 1e12);
%! assert (size (l), [0 5]);
%! assert (n, 0);

## NonPositive: either word in any case; the floor acts only with 'floor'.
%!test
%! cube = tavlin_synthetic_scene (16, 18, 6);
%! cube(2:5, 3:6, 2) = 0;
%! for value = {"floor", "FLOOR", "Floor"}
%!   [~, ~, ~, info] = tavlin_superpixels (cube, 12, "Distance", "sid", "NonPositive", value{1});
%!   assert (info.FlooredValues, 16);
%! endfor
%! for value = {"keep", "KEEP"}
%!   [~, ~, ~, info] = tavlin_superpixels (cube, 12, "Distance", "sid", "NonPositive", value{1});
%!   assert (info.FlooredValues, 0);
%! endfor

%!function [labels, count] = evalc_warning (band, kind)
%!  ## The call with its warning's printout captured, not shown.
%!  labels = [];
%!  count = [];
%!  evalc ("[labels, count] = tavlin_superpixels (band, 12, 'Distance', kind);");
%!endfunction

## One band: the angle and divergence kinds warn, name the fix and still
## give their result; Euclidean distance and two bands do not warn.
%!test
%! cube = tavlin_synthetic_scene (16, 18, 4);
%! band = cube(:, :, 3);
%! state = warning ("off", "TAVLIN:oneband");
%! unwind_protect
%!   for kind = {"sam", "sid", "sidtan", 2, 3, 4}
%!     lastwarn ("", "");
%!     warning ("on", "TAVLIN:oneband");
%!     [labels, count] = evalc_warning (band, kind{1});
%!     [message, identifier] = lastwarn ();
%!     assert (identifier, "TAVLIN:oneband");
%!     assert (! isempty (strfind (message, "'Distance', 'euclidean'")), message);
%!     assert (! isempty (regexp (message, ["^tavlin_superpixels: distance '(sam|sid|sidtan)' on a one-band " ...
%!                                          "cube: .+, so the superpixels follow the seed grid"], "once")), message);
%!     warning ("off", "TAVLIN:oneband");
%!     [expected, expected_count] = tavlin_superpixels (band, 12, "Distance", kind{1});
%!     assert (isequal (labels, expected) && count == expected_count && count >= 1);
%!   endfor
%!   warning ("on", "TAVLIN:oneband");
%!   for call = {{band, 12, "Distance", "euclidean"}, {cube(:, :, 2:3), 12}, {cube(:, :, 2:3), 12, "Distance", "sid"}}
%!     lastwarn ("", "");
%!     evalc ("tavlin_superpixels (call{1}{:});");
%!     [~, identifier] = lastwarn ();
%!     assert (identifier, "");
%!   endfor
%! unwind_protect_cleanup
%!   warning (state);
%! end_unwind_protect

## 'Normalize' false with values whose distance sums overflow: refused for
## every kind before the engine runs, naming the fix; values inside the mask
## alone count, and normalised the same cube is segmented.
%!test
%! cube = tavlin_synthetic_scene (12, 14, 5);
%! for kind = 1:4
%!   check_error (@() tavlin_superpixels (1e200 * cube, 6, "Distance", kind, "Normalize", false), ...
%!                "TAVLIN:range", "^tavlin_superpixels: .*'Normalize' on, or scale the cube down", ...
%!                sprintf ("kind %d", kind));
%!   [~, count] = tavlin_superpixels (1e200 * cube, 6, "Distance", kind);
%!   assert (count >= 1);
%! endfor
%! big = cube;
%! big(:, 1:2, :) = 1e300;
%! mask = true (12, 14);
%! mask(:, 1:2) = false;
%! [labels, ~, ~, info] = tavlin_superpixels (big, 6, "Distance", 1, "Normalize", false, "Mask", mask);
%! assert (all (labels(:, 1:2)(:) == 0) && all (labels(:, 3:end)(:) >= 1));
%! assert (info.Scale, 1);

## Out of memory in the compiled paths: TAVLIN:memory and the user's
## function, in a fresh Octave whose address space is capped 500 MB above
## this one's: room for a 300 MB uint8 cube and a 225 MB logical map, none
## for the engine's 300 MB copy of the cube in pixel order beside it or its
## 900 MB of labels.
%!testif ; isfile ("/proc/self/status")
%! size_kb = str2double (regexp (fileread ("/proc/self/status"), "VmSize:\\s*(\\d+)", "tokens", "once"){1});
%! script = ["addpath ('" fileparts(which ("tavlin_superpixels")) "'); " ...
%!           "c = ones (2000, 1000, 150, 'uint8'); " ...
%!           "try; tavlin_superpixels (c, 10); catch e; printf ('[%s] %s\\n', e.identifier, e.message); end; " ...
%!           "clear c; m = true (15000); " ...
%!           "try; tavlin_undersegmentation_error (m, m); catch e; printf ('[%s] %s\\n', e.identifier, e.message); end"];
%! octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%! command = "ulimit -v %d; TAVLIN_NUM_THREADS=1 '%s' --norc --no-history --quiet --eval \"%s\" 2>&1";
%! [~, out] = system (sprintf (command, size_kb + 500000, octave, script));
%! assert (! isempty (regexp (out, "\\[TAVLIN:memory\\] tavlin_superpixels: not enough memory", "once")), out);
%! assert (! isempty (regexp (out, "\\[TAVLIN:memory\\] tavlin_undersegmentation_error: not enough memory", "once")), out);
