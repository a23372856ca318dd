function [labels, count, seeds, info] = tavlin_superpixels_m_path(cube, K, kind, m, connectivity, normalize, ...
                                                                  nonpositive)
% The front end's preparation as M code did it before the compiled path
% (convert, check, scale, floor, permute, then the bare module), kept for the
% tests that compare the two paths bit for bit. kind is 1 to 4, m [] for the
% kind's default, nonpositive 'floor' or 'keep'. A K that places no seed gives
% count 0 here; K is at most rows*cols (the bare module's rule).
  kind_names = {'euclidean', 'sam', 'sid', 'sidtan'};
  [rows, cols, bands] = size(cube);
  if isempty(m)
    default_weights = [NaN, 0.05, 0.003, 0.0002];
    if kind == 1
      w = 0.0177 * sqrt(bands);
      m = w / (1 + w);
    else
      m = default_weights(kind);
    end
  end

  cube = double(cube);
  if any(~isfinite(cube(:)))
    error('TAVLIN:cube', 'The cube must hold finite values only (it has NaN or Inf).');
  end
  scale = 1;
  largest = max(abs(cube(:)));
  if normalize && ~isempty(largest) && largest > 0
    scale = largest;
    cube = cube / scale;
  end
  floored = 0;
  if kind >= 3 && strcmp(nonpositive, 'floor') && ~isempty(largest) && largest > 0
    floor_value = 1e-6 * largest / scale;
    low = cube < floor_value;
    floored = nnz(low);
    cube(low) = floor_value;
  end

  [raw_labels, raw_count, seed_x, seed_y] = TAVLIN(permute(cube, [3 1 2]), cols, rows, bands, ...
                                                   K, m, kind, double(connectivity));
  count = double(raw_count);
  labels = reshape(double(raw_labels), rows, cols);
  seeds = [seed_x(:), seed_y(:)];
  info = struct('Distance', kind_names{kind}, 'DistanceKind', kind, 'SpatialWeight', m, ...
                'Connectivity', logical(connectivity), 'Grid', 'step', 'Scale', scale, 'FlooredValues', floored, ...
                'RequestedK', double(K), 'K', min(K, rows * cols));
end
