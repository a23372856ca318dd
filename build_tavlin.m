function build_tavlin(output_folder)
%BUILD_TAVLIN  Builds the TAVLIN MEX files with the host's own mex command.
%   BUILD_TAVLIN compiles the module from inside MATLAB or GNU Octave and
%   puts TAVLIN.<mexext> (MATLAB) or TAVLIN.mex (Octave) in the matlab
%   folder (in the toolbox folder: tavlin) beside TAVLIN.m and the front
%   end, and the front ends' private module tavlin_private (segmentation,
%   features, measures) in its private folder; then
%     addpath(fullfile(<project folder>, 'matlab'))   % or 'tavlin'
%   makes TAVLIN and tavlin_superpixels callable.
%   BUILD_TAVLIN(output_folder) puts the MEX files there (and in its
%   private folder) instead.
%
%   Results are fixed to the bit, so the compiler may neither fuse nor
%   reassociate floating-point operations: GCC and Clang get
%   -ffp-contract=off -fno-fast-math, Microsoft Visual C++ /fp:strict.
%   The engine's vector-level units (engine/levels/level_*.cpp) are compiled
%   first, each with its level's flags where cmake/flags.txt's platforms
%   entry says, as the CMake build does: on x86-64 -mavx2 and -mavx512f
%   (GCC, Clang), /arch:AVX2 and /arch:AVX512 (MSVC); MinGW-w64 keeps SSE2
%   only, and every other processor no flags.
%   In MATLAB on Linux the C++ runtime is linked into the module, since
%   MATLAB loads its own, older libstdc++; with MinGW-w64 the runtime DLLs
%   are linked in too (cmake/flags.txt's mex_link entries).
%   MATLAB needs a supported C++ compiler (see mex -setup C++); Octave uses
%   the compiler it was built with (Debian: packages liboctave-dev, g++).
%   The sources are C++17: GCC 7, clang 5, Apple clang 10 (Xcode 10),
%   Visual Studio 2017 15.7 or newer. A probe of the compiler runs first, and
%   an older one stops the build with the error TAVLIN:compiler before any
%   engine file is compiled (docs/platforms.md lists the MATLAB releases
%   and compilers that work).

  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    % The M files' folder: matlab/ in the source tree, tavlin/ in the
    % toolbox folder that scripts/package.sh makes.
    output_folder = fullfile(root, 'matlab');
    if ~isfolder(output_folder)
      output_folder = fullfile(root, 'tavlin');
    end
  end
  % Which sources make which module, and the compiler flags, are those of
  % every build: cmake/sources.txt and cmake/flags.txt.
  sources = read_list(root, 'sources.txt');
  flag_list = read_list(root, 'flags.txt');
  engine = module_sources(root, sources, 'engine');
  builds = {fullfile(output_folder, 'TAVLIN'), module_sources(root, sources, 'TAVLIN'); ...
            fullfile(output_folder, 'private', 'tavlin_private'), module_sources(root, sources, 'tavlin_private')};
  if ~isfolder(fullfile(output_folder, 'private'))
    mkdir(fullfile(output_folder, 'private'));
  end
  gcc_flags = ['-std=c++17 -O2 ' flags_of(flag_list, 'fp', 'gcc')];
  % The gateways include the engine's public headers as tavlin/....
  public_headers = ['-I' fullfile(root, 'engine', 'include')];

  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    compiler_name = 'gcc';
    x86_64 = strncmp(computer(), 'x86_64', 6);
    if ~isempty(regexp(computer(), '^i[3-6]86', 'once'))
      % 32-bit x86: SSE2 arithmetic, never the x87 unit.
      gcc_flags = [gcc_flags ' ' flags_of(flag_list, 'x86_32', 'gcc')];
    end
    if x86_64 && ~isempty(regexp(computer(), 'mingw|cygwin|msys', 'once'))
      compiler_name = 'mingw';
    end
  else
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(compiler)
      error('TAVLIN:build', 'No C++ compiler is set up for mex: run mex -setup C++ first.');
    end
    compiler_name = lower(compiler.ShortName);
    x86_64 = any(strcmp(computer('arch'), {'glnxa64', 'maci64', 'win64'}));
  end
  is_msvc = ~isempty(strfind(compiler_name, 'msvc'));
  is_mingw = ~isempty(strfind(compiler_name, 'mingw'));
  % The level units (the engine sources with flags of their own in
  % cmake/flags.txt) and their flags; each is compiled alone and its object
  % linked in place of the source. A unit takes its flags where its
  % platforms entry in cmake/flags.txt lists this build's platform, else
  % none (it compiles empty).
  if is_msvc
    style = 'msvc';
  else
    style = 'gcc';
  end
  platform = '';
  if x86_64 && is_mingw
    platform = 'x86_64-mingw';
  elseif x86_64
    platform = 'x86_64';
  end
  level_sources = engine(cellfun(@(file) any(strcmp(flag_list(:, 1), relative(root, file))), engine));
  level_units = cell(numel(level_sources), 2);
  for i = 1:numel(level_sources)
    [~, name, extension] = fileparts(level_sources{i});
    level_units{i, 1} = name;
    platforms = flags_of(flag_list, 'platforms', [name extension]);
    if isempty(platforms)
      error('TAVLIN:build', 'cmake/flags.txt: the unit %s has flags but no platforms entry.', [name extension]);
    end
    level_units{i, 2} = '';
    if any(strcmp(platform, strsplit(platforms, ' ')))
      level_units{i, 2} = flags_of(flag_list, relative(root, level_sources{i}), style);
    end
  end
  in_levels = ismember(engine, level_sources);
  engine_rest = engine(~in_levels);

  if is_octave
    % Octave's mex is mkoctfile --mex, which takes its flags from the
    % environment; objects go to a scratch folder.
    confirm_recursive_rmdir(false, 'local');
    old_flags = getenv('CXXFLAGS');
    scratch = tempname();
    mkdir(scratch);
    setenv('CXXFLAGS', gcc_flags);
    here = pwd();
    try
      cd(scratch);
      probe_compiler(root, scratch, @() mex('-c', fullfile(scratch, 'tavlin_compiler_probe.cpp')), ...
                     ['Octave''s ' strtrim(mkoctfile('-p', 'CXX'))]);
      level_objects = cell(1, size(level_units, 1));
      for i = 1:size(level_units, 1)
        level_objects{i} = fullfile(scratch, [level_units{i, 1} '.o']);
        setenv('CXXFLAGS', strtrim([gcc_flags ' ' level_units{i, 2}]));
        mex('-c', level_sources{i}, '-o', level_objects{i});
      end
      setenv('CXXFLAGS', gcc_flags);
      for i = 1:size(builds, 1)
        mex('-o', [builds{i, 1} '.mex'], public_headers, builds{i, 2}{:}, engine_rest{:}, level_objects{:});
      end
    catch problem
      cd(here);
      setenv('CXXFLAGS', old_flags);
      rmdir(scratch, 's');
      rethrow(problem);
    end
    cd(here);
    setenv('CXXFLAGS', old_flags);
    rmdir(scratch, 's');
  else
    % The same options as the CMake build's (cmake/compiler_flags.cmake,
    % cmake/mex_link.cmake): the link flags are cmake/flags.txt's mex_link
    % entry for the platform.
    if is_msvc
      compile_flags = ['COMPFLAGS=$COMPFLAGS /std:c++17 ' flags_of(flag_list, 'fp', 'msvc') ...
                       ' /D_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR'];
      flags = {compile_flags};
    elseif is_mingw
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags], ['LDFLAGS=$LDFLAGS ' flags_of(flag_list, 'mex_link', 'mingw')]};
    elseif isunix() && ~ismac()
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags], ['LDFLAGS=$LDFLAGS ' flags_of(flag_list, 'mex_link', 'linux')]};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags]};
    end
    % The API the module is built for, R2017b's separate complex numbers with
    % 64-bit sizes: mex -R2017b from R2018a (the release that added the
    % option), -largeArrayDims in R2017b itself.
    if verLessThan('matlab', '9.4')
      api = '-largeArrayDims';
    else
      api = '-R2017b';
    end
    if ~is_msvc
      compile_flags = ['CXXFLAGS=$CXXFLAGS ' gcc_flags];
    end
    scratch = tempname();
    mkdir(scratch);
    cleanup = onCleanup(@() rmdir(scratch, 's'));
    probe_compiler(root, scratch, @() mex('-c', '-outdir', scratch, flags{1}, ...
                                          fullfile(scratch, 'tavlin_compiler_probe.cpp')), ...
                   sprintf('%s %s', compiler.Name, compiler.Version));
    level_objects = cell(1, size(level_units, 1));
    for i = 1:size(level_units, 1)
      mex(api, '-c', '-outdir', scratch, strtrim([compile_flags ' ' level_units{i, 2}]), ...
          level_sources{i});
      built = dir(fullfile(scratch, [level_units{i, 1} '.*']));
      level_objects{i} = fullfile(scratch, built(1).name);
    end
    for i = 1:size(builds, 1)
      [folder, name] = fileparts(builds{i, 1});
      mex(api, '-outdir', folder, '-output', name, flags{:}, public_headers, builds{i, 2}{:}, engine_rest{:}, ...
          level_objects{:});
    end
  end
  % The front ends' private M helpers go beside the private MEX files when
  % these are built elsewhere than the M files' own folder.
  m_folder = fullfile(root, 'matlab');
  if ~isfolder(m_folder)
    m_folder = fullfile(root, 'tavlin');
  end
  helpers = dir(fullfile(m_folder, 'private', '*.m'));
  if ~strcmp(output_folder, m_folder)
    for i = 1:numel(helpers)
      copyfile(fullfile(m_folder, 'private', helpers(i).name), fullfile(output_folder, 'private', helpers(i).name));
    end
  end
  fprintf(1, 'Built TAVLIN in %s, tavlin_private in its private folder\n', output_folder);
end

function probe_compiler(root, scratch, compile, compiler)
% Compiles gateway/cxx17_check.h alone with compile(), the build's own mex
% call and flags, from a file in scratch; stops with TAVLIN:compiler when
% that fails, since the compiler then cannot build the engine.
  probe = fullfile(scratch, 'tavlin_compiler_probe.cpp');
  file = fopen(probe, 'w');
  fprintf(file, '#include "%s"\nint tavlin_compiler_probe() { return 17; }\n', ...
          strrep(fullfile(root, 'gateway', 'cxx17_check.h'), '\', '/'));
  fclose(file);
  try
    compile();
  catch problem
    error('TAVLIN:compiler', ['The C++ compiler (%s) cannot build TAVLIN, whose sources are C++17: ' ...
                              'it needs GCC 7, clang 5, Apple clang 10 (Xcode 10), Visual Studio 2017 ' ...
                              '15.7 or newer (see docs/platforms.md). The probe said: %s'], ...
          compiler, problem.message);
  end
end

function entries = read_list(root, name)
% The entries of cmake/<name> as a cell array, one row a line: the first word
% and the rest of the line (blank lines and # comments skipped).
  text = fileread(fullfile(root, 'cmake', name));
  lines = regexp(text, '\r?\n', 'split');
  entries = cell(0, 2);
  for i = 1:numel(lines)
    line = strtrim(lines{i});
    if isempty(line) || line(1) == '#'
      continue;
    end
    words = regexp(line, '\s+', 'split', 'once');
    if numel(words) < 2
      words{2} = '';
    end
    entries(end + 1, :) = {words{1}, strtrim(words{2})};
  end
end

function files = module_sources(root, sources, module)
% The full names of the sources of module, in the list's order.
  files = cellfun(@(file) fullfile(root, strrep(file, '/', filesep)), sources(strcmp(sources(:, 1), module), 2)', ...
                  'UniformOutput', false);
end

function flags = flags_of(flag_list, name, style)
% The flags of entry name for the compiler style ('gcc' or 'msvc'), as one text.
  flags = {};
  for i = find(strcmp(flag_list(:, 1), name))'
    words = regexp(flag_list{i, 2}, '\s+', 'split', 'once');
    if strcmp(words{1}, style) && numel(words) > 1
      flags{end + 1} = words{2};
    end
  end
  flags = strjoin(flags, ' ');
end

function name = relative(root, file)
% file's path from root with forward slashes, as the lists write it.
  name = strrep(file(numel(root) + 2:end), filesep, '/');
end
