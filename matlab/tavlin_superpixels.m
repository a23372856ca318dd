function [labels, count, seeds, info] = tavlin_superpixels(cube, K, varargin)
%TAVLIN_SUPERPIXELS  Superpixels of a hyperspectral cube.
%   [labels, count] = TAVLIN_SUPERPIXELS(cube, K) divides the rows x cols x
%   bands cube into about K superpixels and returns a rows x cols label
%   matrix (double, labels 1 to count) and the label count, as the host's
%   own superpixel functions do. cube may be of any real numeric or logical
%   class, in the host's own rows x cols x bands layout; it is read in place
%   and its values, as doubles, go straight into the engine's one working
%   copy.
%
%   [labels, count, seeds, info] = TAVLIN_SUPERPIXELS(...) also returns
%   seeds, a count x 2 matrix of the final seed positions as [row, column]
%   in the cube's terms (fractional, 1-based), and info, a struct with the
%   settings used: Distance, DistanceKind, SpatialWeight, Connectivity,
%   Grid, Scale, FlooredValues, RequestedK (the K given, as a double), K (the
%   K the seed grid was built for: RequestedK, lowered as below) and
%   SimdLevel, the engine's vector level for the call ('portable',
%   'sse2', 'avx2' or 'avx512'; the same bits at every level). With
%   'Connectivity' false, seeds(i, :) is the
%   centre of superpixel i. With it true, superpixels are numbered in
%   raster order after the connectivity pass, so seeds(i, :) is seed i's
%   position but need not lie in superpixel i, and rows beyond the seed
%   count are NaN. For the centre of superpixel i either way, use
%   Centroid(i, :) of TAVLIN_SUPERPIXEL_FEATURES(cube, labels).
%
%   The number of superpixels follows the seed grid, which by default (see
%   'Grid') holds about K seeds, so count is near K (the connectivity pass
%   may merge a few), not equal to it.
%   K is any whole number of 1 or more: one above the pixel count (above
%   the pixels inside the mask, with one) is lowered to that count, which
%   gives one seed a pixel.
%   A K so small that the grid fits no seed (a step longer than the cube's
%   shorter side, e.g. K = 1) gives one superpixel covering the cube (count
%   1, its seed at the centre). With a mask, that one superpixel covers the
%   pixels inside, its seed at their centre, and a mask with no pixel inside
%   gives count 0 and labels all 0.
%
%   Name-value options
%     'Distance'       spectral distance, by name or number:
%                      'euclidean' (1), 'sam' (2, spectral angle),
%                      'sid' (3, spectral information divergence),
%                      'sidtan' (4, SID times the tangent of the angle).
%                      Default 'sam': insensitive to brightness (shading,
%                      illumination), as good as any kind on the sample
%                      scenes, and five times faster than the SID kinds.
%                      The cosine of the angle is clamped to [-1, 1] before
%                      the arc cosine, so identical or parallel spectra
%                      (flat areas, saturated pixels), whose cosine can
%                      round just past 1, have an angle of 0; a zero
%                      spectrum's angle stays NaN, which never wins.
%     'SpatialWeight'  m in [0, 1]: the combined distance is
%                      r*m/S + (1-m)*d (r spatial distance, S grid step,
%                      d spectral distance). Larger m gives more compact,
%                      grid-like superpixels; smaller m follows the spectra.
%                      By default m is fitted to the scene: w/(1+w) with
%                      w = f*q, q the median of the kind's distance between
%                      4-neighbouring pixels inside the mask (pairs from
%                      every fourth row and column, to 8 bits, on the values
%                      as scaled), f 2 for 'euclidean', 1 for 'sam', 2 for
%                      'sid' and 4 for 'sidtan'; info.SpatialWeight is the m
%                      used. It is never below the kind's constant, which
%                      the distances' very different scales set by kind
%                      (for the cube scaled as under 'Normalize'):
%                        'sam'        0.05
%                        'sid'        0.003
%                        'sidtan'     0.0002
%                        'euclidean'  w/(1+w), w = 0.0177*sqrt(bands)
%                                     (0.2 for 200 bands; the Euclidean
%                                     distance grows with the band count).
%                      These were chosen on the real AVIRIS scenes Salinas-A
%                      and Indian Pines (and the synthetic scene of
%                      TAVLIN_DEMO): near the best achievable segmentation
%                      accuracy while the superpixels stay compact.
%     'Connectivity'   true (default) makes every superpixel 4-connected and
%                      merges small fragments into a neighbour; false
%                      returns the clustering as it is, where a pixel no seed
%                      claimed has label 0.
%     'Normalize'      true (default) divides the cube by its largest
%                      absolute value, so values lie in [-1, 1]. This leaves
%                      'sam', 'sid' and 'sidtan' unchanged (they ignore
%                      scale) and puts 'euclidean' on the scale its default
%                      weight assumes. false passes the values as they are.
%     'NonPositive'    how 'sid' and 'sidtan' treat band values at or below
%                      0, where the divergence is infinite or NaN (such a
%                      pixel can join no superpixel; real sensor data often
%                      has a few such values). 'floor' (default) raises every
%                      value below 1e-6 times the largest absolute value to
%                      that floor before the call; info.FlooredValues is the
%                      number of band values raised (values, not pixels: a
%                      pixel with three low bands counts three times).
%                      'keep' passes them unchanged. 'euclidean' and
%                      'sam' never change the values.
%     'Mask'           a rows x cols logical (or 0/1) matrix, true where the
%                      cube holds data; [] (default) for every pixel. Pixels
%                      outside get label 0: no superpixel claims them, they
%                      add nothing to any seed, and the connectivity pass
%                      neither grows segments from them nor merges
%                      fragments into them. Seeds of the grid that fall
%                      outside are not placed, and the grid step follows
%                      from the pixel count inside, round(sqrt(inside/K)),
%                      so a rotated scene in a fill border gets about K
%                      superpixels inside (a K above the pixels inside
%                      gives one seed a pixel). Values outside are never read
%                      for results: NaN, Inf and fill values there are
%                      allowed and set neither Scale nor FlooredValues.
%                      With 'Connectivity' true the labels inside run from
%                      1 to count with no gaps.
%     'NoData'         a real number v, NaN allowed: pixels whose every band
%                      equals v (compared as doubles, v rounded to single
%                      first for a single cube, so -1e30 finds a single
%                      fill of -1e30; for NaN, every band NaN) are outside
%                      the mask, combined with 'Mask'.
%     'Grid'           the seed grid: 'count' (default) lays c x r seeds
%                      whose product is the nearest to K (scaled up by
%                      rows*cols / inside with a mask), each at the middle
%                      pixel of its cell, floor((2j + 1) * extent / (2 *
%                      seeds)) (0-based) along each axis, its first spectrum
%                      that pixel's, with S = round(sqrt(rows*cols / (c*r)))
%                      (at least half of a cell's longer side, rounded up)
%                      as the window's half-side and the spatial divisor;
%                      'step' is the grid of tavlin 1.1.0 and of the TAVLIN
%                      module, strips of whole step round(sqrt(inside / K)).
%
%   A one-band cube (or a rows x cols matrix) with 'sam', 'sid' or 'sidtan'
%   gives a warning, TAVLIN:oneband: the angle between one-band spectra is
%   always 0 and the divergences are constant, so these kinds see no
%   difference between pixels and return a plain grid; use 'Distance',
%   'euclidean' for one band.
%
%   Errors have identifiers in the TAVLIN: family and messages that start
%   with 'tavlin_superpixels: ': TAVLIN:cube (not a real numeric cube, or
%   non-finite values inside the mask: keep fill pixels out with 'NoData',
%   NaN or a 'Mask'), TAVLIN:count (K not a whole number of 1 or more),
%   TAVLIN:option (unknown or unpaired option), TAVLIN:distance,
%   TAVLIN:weight, TAVLIN:connectivity, TAVLIN:normalize,
%   TAVLIN:nonpositive, TAVLIN:mask, TAVLIN:nodata, TAVLIN:grid (bad option values; text
%   values are one row of text, any case), TAVLIN:range ('Normalize' false
%   with values so large that the distance sums overflow: 4 * bands *
%   largest^2 is not finite, about 1e154 for one band; leave 'Normalize' on
%   or scale the cube down; for 'sam' and 'sidtan', values so small that
%   largest^2 rounds to 0, below about 1.6e-162, too) and TAVLIN:memory
%   (not enough memory).
%
%   Ctrl-C stops a long call in GNU Octave within one clustering iteration
%   and frees its memory; MATLAB offers MEX files no documented way to see
%   it, so there the interrupt takes effect when the call returns.
%
%   Example
%     cube = tavlin_synthetic_scene();
%     [labels, count] = tavlin_superpixels(cube, 150, 'Distance', 'sid');
%     imshow(tavlin_boundary_image(cube, labels));
%
%   A rotated scene in its fill border, segmented where it has data:
%     cube = tavlin_synthetic_scene(120, 120, 30);
%     [r, c] = ndgrid(1:120, 1:120);
%     inside = abs((r - 60.5) + (c - 60.5)) < 60 & abs((r - 60.5) - (c - 60.5)) < 35;
%     cube(repmat(~inside, [1 1 30])) = 0;          % the fill value
%     labels = tavlin_superpixels(cube, 80, 'NoData', 0);
%     all(labels(~inside) == 0)                    % true
%
%   See also TAVLIN, TAVLIN_SUPERPIXEL_FEATURES, TAVLIN_BOUNDARY_IMAGE, TAVLIN_DEMO.

  name = 'tavlin_superpixels';
  if nargin < 2
    error('TAVLIN:count', '%s: needs a cube and a superpixel count K.', name);
  end
  if ~(isnumeric(cube) || islogical(cube)) || ~isreal(cube) || issparse(cube) || ndims(cube) > 3
    error('TAVLIN:cube', '%s: the cube must be a real numeric or logical rows x cols x bands array.', name);
  end
  % Any whole K of 1 or more: the compiled path lowers one above the pixels
  % inside to their count, in doubles (1e300 too).
  if ~isnumeric(K) || ~isreal(K) || issparse(K) || ~isscalar(K) || ~isfinite(K) || K ~= fix(K) || K < 1
    error('TAVLIN:count', '%s: K must be a whole number, 1 or more.', name);
  end
  % The kinds, their default, names, numbers and one-band texts are the
  % engine's kind table's, asked for once a call.
  kinds = kind_table();
  options = parse_options(varargin, name, kinds);
  mask = mask_value(options.Mask, size(cube, 1), size(cube, 2), name);

  one_band_note = kinds.one_band_notes{options.Distance};
  if ~isempty(one_band_note) && size(cube, 3) == 1
    warning('TAVLIN:oneband', '%s: distance ''%s'' on a one-band cube: %s; use ''Distance'', ''euclidean''.', ...
            name, kinds.names{options.Distance}, one_band_note);
  end
  % The compiled path reads the cube in place, in its own class, and writes
  % the engine's one double copy itself. Its errors are raised as this
  % function's.
  try
    [labels, count, seeds, settings, level] = tavlin_private('segment', cube, K, options.Distance, ...
                                                             options.SpatialWeight, options.Connectivity, ...
                                                             options.Normalize, ...
                                                             strcmp(options.NonPositive, 'floor'), ...
                                                             0, mask, options.NoData, ...
                                                             strcmp(options.Grid, 'count'), true);
  catch problem
    tavlin_raise_as(name, problem);
  end
  info = struct('Distance', kinds.names{options.Distance}, 'DistanceKind', options.Distance, ...
                'SpatialWeight', settings(1), 'Connectivity', logical(options.Connectivity), ...
                'Grid', options.Grid, 'Scale', settings(2), 'FlooredValues', settings(3), 'RequestedK', double(K), ...
                'K', settings(4), 'SimdLevel', level);
end

function kinds = kind_table()
% The engine's kind table as the front end reads it: each kind's name and
% one-band text (empty for a kind that tells one-band pixels apart) in
% number order, the numbers, the choices for the error text and the kind a
% caller who names none gets.
  [names, numbers, choices, default_kind, notes] = tavlin_private('kinds');
  kinds = struct('names', {cellstr(names)}, 'numbers', numbers, 'choices', choices, ...
                 'default_kind', default_kind, 'one_band_notes', {cellstr(notes)});
end

function options = parse_options(arguments, caller, kinds)
% The name-value options, checked, with their defaults.
  options = struct('Distance', kinds.default_kind, 'SpatialWeight', [], 'Connectivity', true, ...
                   'Normalize', true, 'NonPositive', 'floor', 'Mask', [], 'NoData', [], 'Grid', 'count');
  if mod(numel(arguments), 2) ~= 0
    error('TAVLIN:option', '%s: options come in name-value pairs.', caller);
  end
  for i = 1:2:numel(arguments)
    name = arguments{i};
    value = arguments{i + 1};
    if ~is_text(name)
      error('TAVLIN:option', '%s: option names must be text (option %d).', caller, (i + 1) / 2);
    end
    switch lower(char(name))
      case 'distance'
        options.Distance = distance_kind(value, caller, kinds);
      case 'spatialweight'
        if ~isnumeric(value) || ~isreal(value) || issparse(value) || ~isscalar(value) || ~(value >= 0 && value <= 1)
          error('TAVLIN:weight', '%s: SpatialWeight must be a real number from 0 to 1.', caller);
        end
        options.SpatialWeight = double(value);
      case 'connectivity'
        options.Connectivity = switch_value(value, 'TAVLIN:connectivity', 'Connectivity', caller);
      case 'normalize'
        options.Normalize = switch_value(value, 'TAVLIN:normalize', 'Normalize', caller);
      case 'nonpositive'
        if ~is_text(value) || ~any(strcmpi(char(value), {'floor', 'keep'}))
          error('TAVLIN:nonpositive', '%s: NonPositive must be ''floor'' or ''keep''.', caller);
        end
        options.NonPositive = lower(char(value));
      case 'mask'
        options.Mask = value;  % checked against the cube's size by mask_value
      case 'nodata'
        if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || issparse(value)
          error('TAVLIN:nodata', '%s: NoData must be a real number (NaN allowed).', caller);
        end
        options.NoData = double(value);
      case 'grid'
        if ~is_text(value) || ~any(strcmpi(char(value), {'count', 'step'}))
          error('TAVLIN:grid', '%s: Grid must be ''count'' or ''step''.', caller);
        end
        options.Grid = lower(char(value));
      otherwise
        error('TAVLIN:option', ['%s: unknown option ''%s'': use Distance, SpatialWeight, Connectivity, ' ...
                                'Normalize, NonPositive, Mask, NoData or Grid.'], caller, char(name));
    end
  end
end

function ok = is_text(value)
% One piece of text: a row of characters, or a string scalar where the host
% has strings. A character matrix of several rows is not one.
  ok = (ischar(value) && ndims(value) == 2 && size(value, 1) == 1) || (isstring(value) && isscalar(value));
end

function mask = mask_value(value, rows, cols, caller)
% The 'Mask' option as the logical rows x cols matrix the compiled path
% reads ([] when not given): a logical, or numbers that are all 0 or 1.
  mask = [];
  if isempty(value) && isnumeric(value) && isequal(size(value), [0 0])
    return;  % not given
  end
  if ~(islogical(value) || (isnumeric(value) && isreal(value))) || issparse(value) || ndims(value) ~= 2 ...
     || ~isequal(size(value), [rows, cols])
    error('TAVLIN:mask', ['%s: Mask must be a %d x %d logical matrix (or of 0 and 1), the size of the ' ...
                          'cube''s first two dimensions.'], caller, rows, cols);
  end
  if ~islogical(value) && ~all(value(:) == 0 | value(:) == 1)
    error('TAVLIN:mask', '%s: a numeric Mask must hold 0 and 1 only.', caller);
  end
  mask = logical(value);
end

function kind = distance_kind(value, caller, kinds)
% The distance kind's number from its name (any letter case) or number: the
% names, numbers and the error's text are the engine's kind table's.
  if is_text(value)
    kind = kinds.numbers(strcmpi(char(value), kinds.names));
  elseif isnumeric(value) && isreal(value) && ~issparse(value) && isscalar(value) && any(value == kinds.numbers)
    kind = double(value);
  else
    kind = [];
  end
  if isempty(kind)
    error('TAVLIN:distance', '%s: Distance must be %s.', caller, kinds.choices);
  end
end

function on = switch_value(value, identifier, name, caller)
% A true/false option given as a logical or numeric 0 or 1.
  if ~(islogical(value) || isnumeric(value)) || ~isreal(value) || issparse(value) || ~isscalar(value) ...
     || ~(value == 0 || value == 1)
    error(identifier, '%s: %s must be true or false.', caller, name);
  end
  on = logical(value);
end
