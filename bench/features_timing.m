function timing = features_timing(runs)
%FEATURES_TIMING  Times tavlin_superpixel_features against the segmentation.
%   timing = FEATURES_TIMING(runs) segments a 610 x 340 x 103 synthetic cube
%   (the size of the Pavia University scene) into K = 1000 superpixels with
%   the default 'sam' distance, then computes the features of the labels,
%   with and without StdSpectrum, and the three quality measures against
%   the scene's truth map; each step
%   runs `runs` times (default 5) and its median time is reported. Run it in
%   Octave or MATLAB with the built toolbox (e.g. <build>/octave) on the path.

  if nargin < 1
    runs = 5;
  end
  [cube, truth] = tavlin_synthetic_scene(610, 340, 103);
  single_cube = single(cube);
  steps = {
    'segmentation (K = 1000, sam)', @() tavlin_superpixels(cube, 1000)
  };
  labels = tavlin_superpixels(cube, 1000);
  steps = [steps; {
    'features', @() tavlin_superpixel_features(cube, labels)
    'features with StdSpectrum', @() tavlin_superpixel_features(cube, labels, 'StdSpectrum', true)
    'features of a single cube', @() tavlin_superpixel_features(single_cube, labels)
    'undersegmentation error', @() tavlin_undersegmentation_error(labels, truth)
    'boundary recall', @() tavlin_boundary_recall(labels, truth)
    'compactness', @() tavlin_compactness(labels)
  }];
  timing = struct('step', {}, 'seconds', {});
  for s = 1:size(steps, 1)
    times = zeros(runs, 1);
    for r = 1:runs
      start = tic();
      steps{s, 2}();
      times(r) = toc(start);
    end
    timing(end + 1) = struct('step', steps{s, 1}, 'seconds', median(times)); %#ok<AGROW>
  end
  for s = 1:numel(timing)
    fprintf(1, '%-32s %8.4f s  (%5.1f %% of the segmentation)\n', timing(s).step, timing(s).seconds, ...
            100 * timing(s).seconds / timing(1).seconds);
  end
end
