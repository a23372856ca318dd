function [levels, info] = tavlin_hierarchy(cube, labels, counts, varargin)
%TAVLIN_HIERARCHY  Nested levels of a segmentation, merged by spectral similarity.
%   levels = TAVLIN_HIERARCHY(cube, labels, counts) merges, again and
%   again, the adjacent pair of regions of the label matrix labels (a
%   segmentation of the rows x cols x bands cube, as TAVLIN_SUPERPIXELS
%   returns it) whose merge costs least, and takes a level when the regions
%   are down to each of counts (whole numbers, strictly decreasing, the
%   first at most the regions of labels). levels is rows x cols x
%   numel(counts) (double): levels(:, :, l) labels level l's regions 1 ..
%   n_l in the order of their first pixels row by row; label 0 (outside a
%   mask, unassigned) stays 0. Each level's regions are unions of the level
%   below: the levels nest. Regions that do not touch never merge, so a
%   level may keep more regions than asked for.
%
%   The cost of merging regions a and b of n_a and n_b pixels is Ward-like,
%   w = n_a*n_b/(n_a + n_b) times the distance d between their mean
%   spectra: w*d^2 for the Euclidean distance (Ward's criterion), w*d for
%   the others; with Shape s > 0 it is multiplied by 1 + s*P/(4*sqrt(n_a +
%   n_b)), P the merged region's perimeter in pixel sides. The result is
%   the same to the bit on every host and thread count, and the same as
%   tavlin.hierarchy in Python: each base region's band sums run over its
%   pixels row by row, a merged region's are the two regions' sums added,
%   ties go to the smaller pair of labels, the merged region keeps the
%   smaller label.
%
%   [levels, info] = TAVLIN_HIERARCHY(...) also gives a struct:
%     Counts     1 x levels, each level's regions.
%     Parents    1 x levels cell: Parents{l}(i) is the label at level l of
%                region i of the level below (the base labels for l = 1;
%                0 for a base label no pixel has).
%     Merges     M x 2, the merges in order: the regions [a, b], a < b,
%                each named by the smallest base label it holds.
%     MergeCost  M x 1, the cost each merge was chosen at.
%
%   Name-value options
%     'Distance'     'euclidean', 'sam' (default), 'sid', 'sidtan' or 1 to
%                    4, as for TAVLIN_SUPERPIXELS.
%     'Shape'        the shape term's weight, 0 (default) or more.
%     'NonPositive'  'floor' (default): for the divergences, mean spectra
%                    are raised to 1e-6 times the largest magnitude of a
%                    base region's band mean where they lie below it;
%                    'keep': such costs are NaN and merge last.
%
%   Errors: TAVLIN:cube, TAVLIN:size, TAVLIN:labels (as for
%   TAVLIN_SUPERPIXEL_FEATURES), TAVLIN:counts (counts not whole numbers,
%   not strictly decreasing or above the base regions), TAVLIN:distance,
%   TAVLIN:option.
%
%   Example
%     cube = tavlin_synthetic_scene();
%     labels = tavlin_superpixels(cube, 300);
%     levels = tavlin_hierarchy(cube, labels, [100 30 10]);
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_SUPERPIXEL_FEATURES.

  name = 'tavlin_hierarchy';
  if nargin < 3
    error('TAVLIN:arguments', '%s: needs a cube, a label matrix and the level counts.', name);
  end
  if ~isnumeric(counts) || ~isreal(counts) || issparse(counts) || isempty(counts) || ~isvector(counts) ...
     || any(counts(:) ~= floor(counts(:))) || any(counts(:) < 1) || any(~isfinite(counts(:)))
    error('TAVLIN:counts', '%s: counts must be whole numbers of 1 or more, strictly decreasing.', name);
  end
  if any(diff(double(counts(:))) >= 0)
    error('TAVLIN:counts', '%s: counts must be strictly decreasing (each level merges the one before it).', name);
  end
  [names, numbers, choices, default_kind] = tavlin_private('kinds');
  names = cellstr(names);
  kind = default_kind;
  shape = 0;
  floor_low = true;
  if mod(numel(varargin), 2) ~= 0
    error('TAVLIN:option', '%s: options come in name-value pairs.', name);
  end
  for k = 1:2:numel(varargin)
    option = varargin{k};
    value = varargin{k + 1};
    if ~is_text(option)
      error('TAVLIN:option', '%s: option names must be text (option %d).', name, (k + 1) / 2);
    end
    switch lower(char(option))
      case 'distance'
        if is_text(value)
          kind = numbers(strcmpi(char(value), names));
        elseif isnumeric(value) && isreal(value) && ~issparse(value) && isscalar(value) && any(value == numbers)
          kind = double(value);
        else
          kind = [];
        end
        if isempty(kind)
          error('TAVLIN:distance', '%s: Distance must be %s.', name, choices);
        end
      case 'shape'
        if ~isnumeric(value) || ~isreal(value) || issparse(value) || ~isscalar(value) || ~(value >= 0 && value < Inf)
          error('TAVLIN:option', '%s: Shape must be a real number, 0 or more.', name);
        end
        shape = double(value);
      case 'nonpositive'
        if ~is_text(value) || ~any(strcmpi(char(value), {'floor', 'keep'}))
          error('TAVLIN:nonpositive', '%s: NonPositive must be ''floor'' or ''keep''.', name);
        end
        floor_low = strcmpi(char(value), 'floor');
      otherwise
        error('TAVLIN:option', '%s: unknown option ''%s'': use Distance, Shape or NonPositive.', name, char(option));
    end
  end

  try
    [levels, level_counts, parents, merges, costs] = ...
        tavlin_private('hierarchy', cube, labels, double(counts(:)'), kind, shape, floor_low);
  catch problem
    tavlin_raise_as(name, problem);
  end
  levels = reshape(levels, size(labels, 1), size(labels, 2), numel(counts));
  sizes = [max([0; labels(:)]), level_counts(1:end - 1)];
  info = struct('Counts', level_counts, 'Parents', {mat2cell(parents, sizes, 1)'}, 'Merges', merges, ...
                'MergeCost', costs);
end

function ok = is_text(value)
  ok = (ischar(value) && ndims(value) == 2 && size(value, 1) == 1) || (isstring(value) && isscalar(value));
end
