function results = tavlin_demo(output_file, K)
%TAVLIN_DEMO  Superpixels of a synthetic scene with all four distances, as a PNG panel.
%   TAVLIN_DEMO
%   TAVLIN_DEMO(output_file, K)
%   results = TAVLIN_DEMO(...)
%
%   TAVLIN_DEMO builds the synthetic scene of TAVLIN_SYNTHETIC_SCENE (six
%   surface classes under strong shading and a cast shadow), segments it into
%   about 150 superpixels with each of the four spectral distances at their
%   default weights, writes tavlin_demo.png (a 2 x 2 panel: Euclidean, SAM on
%   top, SID, SID*tan below, boundaries over a false-colour composite) and
%   prints for each kind the label count, the time taken and the achievable
%   segmentation accuracy against the scene's truth map (the share of pixels
%   that fall in the majority class of their superpixel).
%
%   TAVLIN_DEMO(output_file, K) writes to output_file and asks for K
%   superpixels. results = TAVLIN_DEMO(...) also returns the figures
%   printed, a struct array with one element per distance kind (fields
%   distance, label_count, spatial_weight, seconds, accuracy).
%
%   The brightness variation is what separates the kinds: Euclidean distance
%   sees a shaded field as different from a lit one, the angle-based kinds do
%   not.
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_BOUNDARY_IMAGE, TAVLIN_SYNTHETIC_SCENE.

  if nargin < 1 || isempty(output_file)
    output_file = 'tavlin_demo.png';
  end
  if nargin < 2
    K = 150;
  end

  [cube, truth] = tavlin_synthetic_scene();
  [rows, cols, bands] = size(cube);
  kinds = {'euclidean', 'sam', 'sid', 'sidtan'};
  titles = {'EUCLIDEAN', 'SAM', 'SID', 'SID TAN'};
  magnify = 2;
  gap = 8;
  title_height = 7 * magnify + 2 * gap;
  tile_height = title_height + rows * magnify;
  tile_width = cols * magnify;
  panel = ones(2 * tile_height + gap, 2 * tile_width + 3 * gap, 3);

  printf_line('Synthetic scene %d x %d x %d, %d classes, K = %d\n', rows, cols, bands, max(truth(:)), K);
  printf_line('%-10s %8s %10s %10s %10s\n', 'distance', 'labels', 'weight', 'time (s)', 'accuracy');
  results = struct('distance', kinds, 'label_count', 0, 'spatial_weight', 0, 'seconds', 0, 'accuracy', 0);
  for k = 1:4
    started = tic;
    [labels, count, ~, info] = tavlin_superpixels(cube, K, 'Distance', kinds{k});
    seconds = toc(started);
    accuracy = tavlin_achievable_accuracy(labels, truth);
    results(k).label_count = count;
    results(k).spatial_weight = info.SpatialWeight;
    results(k).seconds = seconds;
    results(k).accuracy = accuracy;
    printf_line('%-10s %8d %10.4g %10.3f %9.2f%%\n', kinds{k}, count, info.SpatialWeight, seconds, 100 * accuracy);

    picture = tavlin_boundary_image(cube, labels);
    picture = picture(kron(1:rows, ones(1, magnify)), kron(1:cols, ones(1, magnify)), :);
    top = floor((k - 1) / 2) * (tile_height + gap);
    left = gap + mod(k - 1, 2) * (tile_width + gap);
    panel(top + title_height + (1:rows * magnify), left + (1:tile_width), :) = picture;
    text = text_bitmap(titles{k}, magnify);
    text_left = left + floor((tile_width - size(text, 2)) / 2);
    for channel = 1:3
      area = panel(top + gap + (1:size(text, 1)), text_left + (1:size(text, 2)), channel);
      area(text) = 0;
      panel(top + gap + (1:size(text, 1)), text_left + (1:size(text, 2)), channel) = area;
    end
  end
  imwrite(uint8(round(255 * panel)), output_file);
  printf_line('Wrote %s\n', output_file);
end

function printf_line(varargin)
% Prints to the command window in either host.
  fprintf(1, varargin{:});
end

function bitmap = text_bitmap(text, magnify)
% The text in a 5 x 7 capital-letter font, magnified, as a logical image.
  glyphs = struct( ...
    'A', {{'01110', '10001', '10001', '11111', '10001', '10001', '10001'}}, ...
    'C', {{'01110', '10001', '10000', '10000', '10000', '10001', '01110'}}, ...
    'D', {{'11110', '10001', '10001', '10001', '10001', '10001', '11110'}}, ...
    'E', {{'11111', '10000', '10000', '11110', '10000', '10000', '11111'}}, ...
    'I', {{'01110', '00100', '00100', '00100', '00100', '00100', '01110'}}, ...
    'L', {{'10000', '10000', '10000', '10000', '10000', '10000', '11111'}}, ...
    'M', {{'10001', '11011', '10101', '10101', '10001', '10001', '10001'}}, ...
    'N', {{'10001', '11001', '10101', '10011', '10001', '10001', '10001'}}, ...
    'S', {{'01111', '10000', '10000', '01110', '00001', '00001', '11110'}}, ...
    'T', {{'11111', '00100', '00100', '00100', '00100', '00100', '00100'}}, ...
    'U', {{'10001', '10001', '10001', '10001', '10001', '10001', '01110'}});
  bitmap = false(7, 0);
  for character = text
    if character == ' '
      glyph = false(7, 5);
    else
      glyph = char(glyphs.(character)) == '1';
    end
    bitmap = [bitmap, glyph, false(7, 1)]; %#ok<AGROW>
  end
  bitmap = bitmap(:, 1:end - 1);
  bitmap = bitmap(kron(1:size(bitmap, 1), ones(1, magnify)), kron(1:size(bitmap, 2), ones(1, magnify)));
end
