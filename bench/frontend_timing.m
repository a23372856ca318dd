% FRONTEND_TIMING  The front end tavlin_superpixels against the bare module.
%   octave-cli bench/frontend_timing.m
% times tavlin_superpixels on cubes in the host's layout and class against
% TAVLIN on the same cube already prepared (double, scaled, permuted to the
% engine's layout), default 'sam', median of several calls, and the old
% M-code preparation where tests/octave is at hand; then measures the peak
% resident memory (VmHWM) of one front-end call in a fresh octave-cli per
% cube. The module is taken from $TAVLIN_OCTAVE_DIR, by default build/octave
% of the project. Timings on a shared machine are noisy: compare within one run.

1;

function folder = module_folder()
  folder = getenv('TAVLIN_OCTAVE_DIR');
  if isempty(folder)
    folder = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'build', 'octave');
  end
end

function cube = timing_cube(rows, cols, bands, class_name)
% A synthetic scene built band by band from an 8-band one, so that making
% it needs little more memory than the cube itself.
  base = tavlin_synthetic_scene(rows, cols, 8);
  cube = zeros(rows, cols, bands, class_name);
  for b = 1:bands
    t = 1 + 7 * (b - 1) / max(bands - 1, 1);
    lo = min(floor(t), 7);
    w = t - lo;
    band = (1 - w) * base(:, :, lo) + w * base(:, :, lo + 1);
    if ~strcmp(class_name, 'double') && ~strcmp(class_name, 'single')
      band = round(10000 * band);
    end
    cube(:, :, b) = band;
  end
end

function kb = status_kb(field)
  text = fileread('/proc/self/status');
  kb = str2double(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

function seconds = median_time(f, calls)
  times = zeros(1, calls);
  for i = 1:calls
    t0 = tic();
    [~, ~, ~, ~] = f();   % every output, as the bare module insists
    times(i) = toc(t0);
  end
  seconds = median(times);
end

function memory_measurement(setting)
% In a fresh octave-cli: the peak of one front-end call over the cube.
  parts = strsplit(setting, ',');
  rows = str2double(parts{1}); cols = str2double(parts{2}); bands = str2double(parts{3});
  class_name = parts{4}; K = str2double(parts{5});
  cube = timing_cube(rows, cols, bands, class_name);
  clear_peak = fopen('/proc/self/clear_refs', 'w');
  if clear_peak >= 0
    fprintf(clear_peak, '5');   % the peak restarts from the present size
    fclose(clear_peak);
  end
  before = status_kb('VmRSS');
  hwm_before = status_kb('VmHWM');
  [labels, count] = tavlin_superpixels(cube, K); %#ok<ASGLU>
  peak = status_kb('VmHWM');
  info = whos('cube');
  printf('MEMORY %.1f %.1f %.1f %.1f %d\n', info.bytes / 2^20, before / 1024, peak / 1024, ...
         hwm_before / 1024, count);
end

addpath(module_folder());
setting = getenv('TAVLIN_FRONTEND_TIMING_MEMORY');
if ~isempty(setting)
  memory_measurement(setting);
  return;
end
tests_folder = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'tests', 'octave');
have_m_path = exist(fullfile(tests_folder, 'tavlin_superpixels_m_path.m'), 'file') == 2;
if have_m_path
  addpath(tests_folder);
end

calls = 5;
cases = {610, 340, 103, 'int16', 1000; 610, 340, 103, 'double', 1000; 145, 145, 200, 'double', 200; ...
         610, 340, 103, 'uint16', 1000; 610, 340, 103, 'single', 1000};
printf('median of %d calls, K as given, default SAM, connectivity on\n', calls);
printf('%-24s %6s %10s %10s %7s %12s\n', 'cube', 'K', 'front (s)', 'bare (s)', 'ratio', 'M path (s)');
for i = 1:rows(cases)
  [r, c, b, class_name, K] = cases{i, :};
  cube = timing_cube(r, c, b, class_name);
  prepared = double(cube);
  prepared = permute(prepared / max(abs(prepared(:))), [3 1 2]);
  m = 0.05;
  front = median_time(@() tavlin_superpixels(cube, K), calls);
  bare = median_time(@() TAVLIN(prepared, c, r, b, K, m, 2, 1), calls);
  clear prepared;
  old = NaN;
  if have_m_path
    old = median_time(@() tavlin_superpixels_m_path(cube, K, 2, [], true, true, 'floor'), calls);
  end
  printf('%-24s %6d %10.4f %10.4f %6.2fx %12.4f\n', sprintf('%dx%dx%d %s', r, c, b, class_name), K, ...
         front, bare, front / bare, old);
  clear cube;
end

% Peak memory, each in a fresh octave-cli: 256 MB of doubles, 64 MB of uint16.
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
script = [mfilename('fullpath') '.m'];
printf('\npeak resident memory of one front-end call (fresh octave-cli each)\n');
printf('%-26s %10s %14s %12s %14s\n', 'cube', 'cube (MB)', 'before (MB)', 'peak (MB)', 'peak-before');
for setting = {'512,512,128,double,1000', '512,512,128,uint16,1000'}
  command = sprintf('TAVLIN_FRONTEND_TIMING_MEMORY=%s TAVLIN_OCTAVE_DIR=%s "%s" --norc --no-history --quiet "%s"', ...
                    setting{1}, module_folder(), octave, script);
  [status, output] = system(command);
  values = sscanf(regexp(output, 'MEMORY ([^\n]*)', 'tokens', 'once'){1}, '%f');
  if status ~= 0 || numel(values) ~= 5
    printf('%-26s measurement failed: %s\n', setting{1}, output);
    continue;
  end
  printf('%-26s %10.1f %14.1f %12.1f %14.1f\n', strrep(setting{1}, ',', ' '), values(1), values(2), values(3), ...
         values(3) - values(2));
end
