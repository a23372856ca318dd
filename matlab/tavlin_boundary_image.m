function rgb = tavlin_boundary_image(cube, labels, varargin)
%TAVLIN_BOUNDARY_IMAGE  Superpixel boundaries drawn over a false-colour composite.
%   rgb = TAVLIN_BOUNDARY_IMAGE(cube, labels) returns a rows x cols x 3
%   double image in [0, 1], ready for imshow or imwrite: three bands of the
%   rows x cols x bands cube as red, green and blue, each stretched robustly
%   (its 2nd percentile to black, its 98th to full), with every pixel on a
%   superpixel boundary of the rows x cols label matrix painted in colour.
%   A pixel is on a boundary when its right or lower neighbour has another
%   label.
%
%   Name-value options
%     'Bands'    the three band indices shown as red, green, blue. Default
%                the bands at 60 %, 35 % and 10 % of the band range (for a
%                400-2500 nm sensor about 1650, 1130 and 610 nm).
%     'Stretch'  [low high] percentiles of the stretch, default [2 98].
%     'Color'    the boundary colour, an RGB triple in [0, 1]. By default
%                the colour of the palette yellow [1 1 0], cyan [0 1 1],
%                magenta [1 0 1], white [1 1 1], black [0 0 0] whose mean
%                Euclidean RGB distance to the composite's values at the
%                boundary pixels (before they are painted) is largest: the
%                one that stands out most where it is drawn. On a tie the
%                earlier one; yellow when there is no boundary pixel.
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_DEMO.

  if ~(isnumeric(cube) || islogical(cube)) || ~isreal(cube) || ndims(cube) > 3 || isempty(cube)
    error('TAVLIN:cube', 'The cube must be a non-empty real numeric rows x cols x bands array.');
  end
  [rows, cols, bands] = size(cube);
  if ~isequal(size(labels), [rows, cols])
    error('TAVLIN:labels', 'labels must be a %d x %d matrix, the size of the cube''s first two extents.', rows, cols);
  end
  options = struct('Bands', max(1, round(bands * [0.6 0.35 0.1])), 'Stretch', [2 98], 'Color', []);
  if mod(numel(varargin), 2) ~= 0
    error('TAVLIN:option', 'Options come in name-value pairs.');
  end
  for i = 1:2:numel(varargin)
    name = varargin{i};
    value = varargin{i + 1};
    if ~ischar(name)
      error('TAVLIN:option', 'Option names must be text.');
    end
    switch lower(name)
      case 'bands'
        if ~isnumeric(value) || numel(value) ~= 3 || any(value(:) ~= fix(value(:))) ...
           || any(value(:) < 1 | value(:) > bands)
          error('TAVLIN:bands', 'Bands must be three band indices from 1 to %d.', bands);
        end
        options.Bands = double(value(:)');
      case 'stretch'
        if ~isnumeric(value) || numel(value) ~= 2 || ~(value(1) >= 0 && value(1) < value(2) && value(2) <= 100)
          error('TAVLIN:stretch', 'Stretch must be two percentiles [low high] with 0 <= low < high <= 100.');
        end
        options.Stretch = double(value(:)');
      case {'color', 'colour'}
        if ~isnumeric(value) || numel(value) ~= 3 || any(~(value(:) >= 0 & value(:) <= 1))
          error('TAVLIN:color', 'Color must be an RGB triple in [0, 1].');
        end
        options.Color = double(value(:)');
      otherwise
        error('TAVLIN:option', 'Unknown option ''%s'': use Bands, Stretch or Color.', name);
    end
  end

  rgb = zeros(rows, cols, 3);
  for channel = 1:3
    plane = double(cube(:, :, options.Bands(channel)));
    sorted = sort(plane(isfinite(plane)));
    if isempty(sorted)
      continue;
    end
    low = sorted(percentile_index(numel(sorted), options.Stretch(1)));
    high = sorted(percentile_index(numel(sorted), options.Stretch(2)));
    if high > low
      plane = (plane - low) / (high - low);
    else
      plane = 0.5 * ones(rows, cols);
    end
    plane(~isfinite(plane)) = 0;
    rgb(:, :, channel) = min(max(plane, 0), 1);
  end

  boundary = false(rows, cols);
  boundary(:, 1:end - 1) = labels(:, 1:end - 1) ~= labels(:, 2:end);
  boundary(1:end - 1, :) = boundary(1:end - 1, :) | (labels(1:end - 1, :) ~= labels(2:end, :));
  if isempty(options.Color)
    options.Color = farthest_colour(rgb, boundary);
  end
  for channel = 1:3
    plane = rgb(:, :, channel);
    plane(boundary) = options.Color(channel);
    rgb(:, :, channel) = plane;
  end
end

function colour = farthest_colour(rgb, boundary)
% The palette colour of largest mean distance to the composite's boundary
% pixels. The pixels are taken in column order and their distances summed
% in that order (sum adds a vector's values one after another), the order
% Python's tavlin.boundary_image follows, so both hosts pick the same one.
  palette = [1 1 0; 0 1 1; 1 0 1; 1 1 1; 0 0 0];
  colour = palette(1, :);
  count = nnz(boundary);
  if count == 0
    return;
  end
  red = rgb(:, :, 1);
  green = rgb(:, :, 2);
  blue = rgb(:, :, 3);
  red = red(boundary);
  green = green(boundary);
  blue = blue(boundary);
  best = -Inf;
  for k = 1:size(palette, 1)
    dr = red - palette(k, 1);
    dg = green - palette(k, 2);
    db = blue - palette(k, 3);
    spread = sum(sqrt(dr .* dr + dg .* dg + db .* db)) / count;
    if spread > best
      best = spread;
      colour = palette(k, :);
    end
  end
end

function index = percentile_index(count, percent)
% The position of a percentile in a sorted list of count values.
  index = min(count, max(1, round(1 + (count - 1) * percent / 100)));
end
