% Timing of a scene that is two-thirds fill: the front end on the full scene,
% on the scene with its fill border unmasked, and with the border masked by
% 'NoData' and by 'Mask'; median of 5 calls each, default 'sam'. Run as
% octave-cli bench/mask_timing.m (module from $TAVLIN_OCTAVE_DIR, by default
% build/octave).
folder = getenv('TAVLIN_OCTAVE_DIR');
if isempty(folder)
  folder = fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'octave');
end
addpath(folder);

rows = 512; cols = 512; bands = 64; K = 1200;
full_scene = tavlin_synthetic_scene(rows, cols, bands);
% A rotated rectangle holding a third of the grid, fill around it.
[r, c] = ndgrid(1:rows, 1:cols);
u = (r - rows / 2) * cos(pi / 7) + (c - cols / 2) * sin(pi / 7);
v = -(r - rows / 2) * sin(pi / 7) + (c - cols / 2) * cos(pi / 7);
inside = abs(u) < 0.26 * rows & abs(v) < 0.32 * cols;
filled = full_scene;
filled(repmat(~inside, [1 1 bands])) = 0;

cases = {'full scene, no mask', full_scene, {}; ...
         'fill border, no mask', filled, {}; ...
         'fill border, NoData 0', filled, {'NoData', 0}; ...
         'fill border, Mask', filled, {'Mask', inside}};
fprintf('%d x %d x %d double, K = %d, %.1f%% of the pixels inside\n', rows, cols, bands, K, 100 * mean(inside(:)));
fprintf('%-24s %10s %8s\n', 'case', 'median s', 'count');
for i = 1:size(cases, 1)
  times = zeros(1, 5);
  for t = 1:5
    started = tic;
    [~, count] = tavlin_superpixels(cases{i, 2}, K, cases{i, 3}{:});
    times(t) = toc(started);
  end
  fprintf('%-24s %10.3f %8d\n', cases{i, 1}, median(times), count);
end
