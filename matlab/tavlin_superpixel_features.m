function features = tavlin_superpixel_features(cube, labels, varargin)
%TAVLIN_SUPERPIXEL_FEATURES  Per-superpixel features and the region adjacency graph.
%   features = TAVLIN_SUPERPIXEL_FEATURES(cube, labels) computes, in one
%   multi-threaded compiled pass, the features of every superpixel of the
%   rows x cols label matrix over the rows x cols x bands cube (any real
%   numeric or logical class, read as it is: the features are in the
%   cube's own units). labels are whole numbers from 0 to rows*cols, as
%   TAVLIN_SUPERPIXELS returns them; label 0 (unassigned) belongs to no
%   superpixel and is left out of every feature and of the graph.
%
%   features is a struct with these fields, for count = max(labels(:))
%   superpixels (row i is superpixel i):
%     Count         count.
%     PixelCount    count x 1, the pixels of each superpixel.
%     MeanSpectrum  count x bands, the mean of each band over the
%                   superpixel's pixels (double).
%     StdSpectrum   count x bands, the sample standard deviation of each
%                   band (normalised by n - 1 as STD does; 0 for a single
%                   pixel); only with 'StdSpectrum' true.
%     Centroid      count x 2, the mean position [row, column], 1-based
%                   and fractional: the superpixel's centre (use these,
%                   not the seeds, for the centre of superpixel i).
%     BoundingBox   count x 4, [top, left, bottom, right]: the first and
%                   last row and column the superpixel reaches, inclusive.
%     Perimeter     count x 1, the pixel sides of the superpixel facing
%                   another label or the image border.
%     Adjacency     sparse count x count symmetric matrix: Adjacency(i, j)
%                   is the length of the boundary shared by superpixels i
%                   and j, the number of 4-neighbouring pixel pairs with one
%                   pixel in each; 0 when they do not touch.
%     Unassigned    the number of pixels labelled 0.
%   A label between 1 and count that no pixel has gives an empty superpixel:
%   PixelCount 0 and NaN for its spectra, centroid and bounding box.
%
%   The results are the same to the bit whatever the thread count
%   (TAVLIN_NUM_THREADS) and on every host: each band's sum runs over the
%   superpixel's pixels row by row (along each row, then down), and is
%   divided once by the pixel count.
%
%   Name-value options
%     'StdSpectrum'  true to compute StdSpectrum (a second pass over the
%                    cube); default false.
%
%   Errors: TAVLIN:cube (not a real numeric or logical cube), TAVLIN:size
%   (labels not rows x cols), TAVLIN:labels (labels not whole numbers from
%   0 to rows*cols), TAVLIN:option (unknown option or bad value).
%
%   Example
%     cube = tavlin_synthetic_scene();
%     labels = tavlin_superpixels(cube, 150);
%     f = tavlin_superpixel_features(cube, labels);
%     [i, j] = find(triu(f.Adjacency));   % neighbouring pairs
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_COMPACTNESS,
%   TAVLIN_UNDERSEGMENTATION_ERROR, TAVLIN_BOUNDARY_RECALL.

  if nargin < 2
    error('TAVLIN:arguments', 'tavlin_superpixel_features: needs a cube and a label matrix.');
  end
  with_std = false;
  if mod(numel(varargin), 2) ~= 0
    error('TAVLIN:option', 'tavlin_superpixel_features: options come in name-value pairs.');
  end
  for k = 1:2:numel(varargin)
    name = varargin{k};
    value = varargin{k + 1};
    is_text = (ischar(name) && ndims(name) == 2 && size(name, 1) == 1) || (isstring(name) && isscalar(name));
    if ~is_text || ~strcmpi(char(name), 'StdSpectrum')
      error('TAVLIN:option', 'tavlin_superpixel_features: unknown option: the one option is StdSpectrum.');
    end
    if ~(isnumeric(value) || islogical(value)) || ~isscalar(value) || ~isreal(value) || issparse(value) ...
       || ~any(value == [0 1])
      error('TAVLIN:option', 'tavlin_superpixel_features: StdSpectrum must be true or false.');
    end
    with_std = logical(value);
  end

  try
    [count, pixel_count, mean_spectrum, std_spectrum, centroid, box, perimeter, edges, unassigned] = ...
        tavlin_private('features', cube, labels, with_std);
  catch problem
    tavlin_raise_as('tavlin_superpixel_features', problem);
  end
  adjacency = sparse([edges(:, 1); edges(:, 2)], [edges(:, 2); edges(:, 1)], ...
                     [edges(:, 3); edges(:, 3)], count, count);

  features = struct();
  features.Count = count;
  features.PixelCount = pixel_count;
  features.MeanSpectrum = mean_spectrum;
  if with_std
    features.StdSpectrum = std_spectrum;
  end
  features.Centroid = centroid;
  features.BoundingBox = box;
  features.Perimeter = perimeter;
  features.Adjacency = adjacency;
  features.Unassigned = unassigned;
end
