function [cube, truth, wavelengths, class_names] = tavlin_synthetic_scene(rows, cols, bands)
%TAVLIN_SYNTHETIC_SCENE  A deterministic synthetic hyperspectral scene with its truth map.
%   [cube, truth, wavelengths, class_names] = TAVLIN_SYNTHETIC_SCENE()
%   [cube, truth, ...] = TAVLIN_SYNTHETIC_SCENE(rows, cols, bands)
%
%   Builds a rows x cols x bands reflectance cube (default 120 x 160 x 64,
%   400 to 2500 nm) of six surface classes with smooth, realistic spectra:
%   bare soil, green vegetation, water, concrete, dry grass and a red roof.
%   Edges are mixed (each class's abundance is box-blurred over 5 x 5 pixels,
%   the spectra mixed linearly), every pixel's brightness is scaled by a
%   smooth shading field (about 0.45 to 1.55) with a 5 % per-pixel jitter, and
%   Gaussian noise is added (2e-3 absolute plus 1 % of the value). All values
%   stay positive.
%
%   truth is the rows x cols class map (1 to 6, the class of largest
%   abundance); class_names names the classes; wavelengths is in micrometres.
%
%   The noise comes from a counter-based integer hash computed in exact double
%   arithmetic, not from the host's random generator, so MATLAB and Octave
%   build the same scene and it is the same on every run.
%
%   rows and cols are whole numbers of 1 or more, bands 0 or more (error
%   TAVLIN:size).
%
%   See also TAVLIN_DEMO, TAVLIN_SUPERPIXELS.

  if nargin < 1, rows = 120; end
  if nargin < 2, cols = 160; end
  if nargin < 3, bands = 64; end
  sizes = {rows, cols, bands};
  for i = 1:3
    value = sizes{i};
    if ~isnumeric(value) || ~isreal(value) || issparse(value) || ~isscalar(value) || ~isfinite(value) ...
       || value ~= fix(value) || value < double(i < 3)
      error('TAVLIN:size', ['tavlin_synthetic_scene: rows and cols must be whole numbers of 1 or more, ' ...
                            'bands 0 or more.']);
    end
  end
  rows = double(rows);
  cols = double(cols);
  bands = double(bands);

  wavelengths = linspace(0.4, 2.5, bands);
  class_names = {'soil', 'vegetation', 'water', 'concrete', 'dry grass', 'red roof'};
  spectra = class_spectra(wavelengths);

  % Class layout, later classes painted over earlier ones.
  [c, r] = meshgrid(1:cols, 1:rows);
  u = r / rows;                     % 0..1 down the rows
  v = c / cols;                     % 0..1 across the columns
  truth = ones(rows, cols);         % soil everywhere first
  blob = ((u - 0.36) / 0.27).^2 + ((v - 0.30) / 0.25).^2 + 0.12 * sin(9 * v) .* cos(7 * u) < 1;
  truth(blob) = 2;                                               % vegetation
  river = abs(u - (0.72 + 0.09 * sin(2 * pi * v * 1.3))) < 0.075;
  truth(river) = 3;                                              % water
  along = (v - 0.78) * cos(0.35) + (u - 0.24) * sin(0.35);
  across = -(v - 0.78) * sin(0.35) + (u - 0.24) * cos(0.35);
  truth(abs(along) < 0.13 & abs(across) < 0.11) = 4;             % concrete
  truth(((u - 0.80) / 0.14).^2 + ((v - 0.86) / 0.10).^2 < 1) = 5;   % dry grass
  truth(abs(u - 0.12) + abs(v - 0.52) < 0.08) = 6;               % red roof

  % Mixed edges: abundances are the blurred class indicators.
  classes = size(spectra, 1);
  kernel = ones(5) / 25;
  abundance = zeros(rows * cols, classes);
  for k = 1:classes
    padded = padarray_replicate(double(truth == k), 2);
    blurred = conv2(padded, kernel, 'valid');
    abundance(:, k) = blurred(:);
  end
  pixels = abundance * spectra;                 % (rows*cols) x bands

  % Shading: smooth field times a small per-pixel jitter.
  shading = 1 + 0.35 * sin(2 * pi * (u / 0.45 + 0.1)) .* cos(2 * pi * (v / 0.55 - 0.2)) ...
            + 0.20 * (v - 0.5);
  shadow = abs((u - 0.5) - 0.8 * (v - 0.45)) < 0.12;
  shading(shadow) = 0.5 * shading(shadow);
  jitter = 1 + 0.25 * (2 * hash_uniform(rows * cols, 1) - 1);
  pixels = pixels .* (shading(:) .* jitter);

  % Noise: 2e-3 absolute plus 1 % relative, Gaussian (Box-Muller).
  count = rows * cols * bands;
  gauss = sqrt(-2 * log(hash_uniform(count, 2))) .* cos(2 * pi * hash_uniform(count, 3));
  gauss = reshape(gauss, rows * cols, bands);
  pixels = pixels + (2e-3 + 0.01 * pixels) .* gauss;
  pixels = max(pixels, 1e-3);                   % reflectance stays positive

  cube = reshape(pixels, rows, cols, bands);
end

function spectra = class_spectra(w)
% Smooth reflectance spectra, one class a row, on wavelengths w (micrometres).
  bump = @(centre, width) exp(-((w - centre) / width).^2);
  rise = @(centre, width) 1 ./ (1 + exp(-(w - centre) / width));
  leaf_water = 1 - 0.45 * bump(1.45, 0.07) - 0.60 * bump(1.95, 0.08) - 0.25 * bump(2.5, 0.2);
  soil = (0.10 + 0.26 * (1 - exp(-(w - 0.4) / 0.55))) .* (1 - 0.12 * bump(2.2, 0.05) - 0.15 * bump(1.92, 0.06));
  vegetation = (0.035 + 0.06 * bump(0.55, 0.04) + 0.45 * rise(0.715, 0.018) .* (1 - 0.22 * (w - 0.75))) .* leaf_water;
  water = 0.02 + 0.07 * exp(-(w - 0.4) / 0.18);
  concrete = 0.24 + 0.06 * rise(0.5, 0.08) - 0.03 * (w - 0.4) - 0.02 * bump(2.3, 0.08);
  dry_grass = (0.07 + 0.30 * rise(0.68, 0.09)) .* (1 - 0.25 * bump(2.1, 0.07) - 0.2 * bump(1.93, 0.07));
  red_roof = 0.05 + 0.32 * rise(0.60, 0.02) .* (1 - 0.15 * (w - 0.6)) + 0.04 * bump(0.45, 0.05);
  spectra = [soil; vegetation; water; concrete; dry_grass; red_roof];
end

function u = hash_uniform(count, stream)
% count values in (0, 1): a 32-bit integer hash of (element index, stream),
% in exact double arithmetic.
  h = mod((0:count - 1)' + stream * 2654435769, 2^32);
  h = bitxor(h, floor(h / 2^16));
  h = mul_mod32(h, 2246822507);
  h = bitxor(h, floor(h / 2^13));
  h = mul_mod32(h, 3266489909);
  h = bitxor(h, floor(h / 2^16));
  u = (h + 0.5) / 2^32;
end

function p = mul_mod32(h, k)
% h*k modulo 2^32 for integers h, k < 2^32, every intermediate below 2^53.
  p = mod(mod(floor(h / 65536) * k, 2^32) * 65536 + mod(h, 65536) * k, 2^32);
end

function padded = padarray_replicate(a, n)
% a with n rows and columns repeated from its edges on every side.
  [r, c] = size(a);
  padded = a([ones(1, n), 1:r, r * ones(1, n)], [ones(1, n), 1:c, c * ones(1, n)]);
end
