function build_tavlin(output_folder)
%BUILD_TAVLIN  Builds the TAVLIN MEX files with the host's own mex command.
%   BUILD_TAVLIN compiles the module from inside MATLAB or GNU Octave and
%   puts TAVLIN.<mexext> (MATLAB) or TAVLIN.mex (Octave) in the matlab
%   folder (in the toolbox folder: tavlin) beside TAVLIN.m and the front
%   end, and the front end's compiled path tavlin_segment and the features
%   module tavlin_features in its private folder; then
%     addpath(fullfile(<project folder>, 'matlab'))   % or 'tavlin'
%   makes TAVLIN and tavlin_superpixels callable.
%   BUILD_TAVLIN(output_folder) puts the MEX files there (and in its
%   private folder) instead.
%
%   Results are fixed to the bit, so the compiler may neither fuse nor
%   reassociate floating-point operations: GCC and Clang get
%   -ffp-contract=off -fno-fast-math, Microsoft Visual C++ /fp:strict.
%   On x86-64 the engine's vector-level units (engine/level_*.cpp) are
%   compiled first, each with its level's flags, as the CMake build does:
%   -mavx2 and -mavx512f (GCC, Clang), /arch:AVX2 and /arch:AVX512 (MSVC);
%   MinGW-w64 keeps SSE2 only, and every other processor no flags.
%   In MATLAB on Linux the C++ runtime is linked into the module, since
%   MATLAB loads its own, older libstdc++; with MinGW-w64 the runtime DLLs
%   are linked in too.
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
  % Every source of the engine, so the list cannot fall behind the CMake
  % build; the gateway files named tavlin_* belong to the front end's
  % private MEX files, the others to TAVLIN.
  engine = sources_in(root, 'engine', '*.cpp');
  gateway = sources_in(root, 'gateway', '*.cpp');
  private_gateway = ~cellfun(@isempty, regexp(gateway, '[/\\]tavlin_[^/\\]*$', 'once'));
  shared_gateway = ~cellfun(@isempty, regexp(gateway, '[/\\]host_layer\.cpp$', 'once'));
  builds = {fullfile(output_folder, 'TAVLIN'), gateway(~private_gateway); ...
            fullfile(output_folder, 'private', 'tavlin_segment'), ...
            [sources_in(root, 'gateway', 'tavlin_segment*.cpp'), gateway(shared_gateway)]; ...
            fullfile(output_folder, 'private', 'tavlin_features'), ...
            [sources_in(root, 'gateway', 'tavlin_features*.cpp'), gateway(shared_gateway)]};
  if ~isfolder(fullfile(output_folder, 'private'))
    mkdir(fullfile(output_folder, 'private'));
  end
  gcc_flags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';
  % The gateways include the engine's public headers as tavlin/....
  public_headers = ['-I' fullfile(root, 'engine', 'include')];

  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    compiler_name = 'gcc';
    x86_64 = strncmp(computer(), 'x86_64', 6);
    if ~isempty(regexp(computer(), '^i[3-6]86', 'once'))
      % 32-bit x86: SSE2 arithmetic, never the x87 unit.
      gcc_flags = [gcc_flags ' -msse2 -mfpmath=sse'];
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
  % The level units and their flags; each is compiled alone and its object
  % linked in place of the source.
  level_units = {'level_sse2', '-msse2'; 'level_avx2', '-mavx2'; 'level_avx512', '-mavx512f'};
  if is_msvc
    level_units(:, 2) = {''; '/arch:AVX2'; '/arch:AVX512'};
  elseif is_mingw
    level_units(2:3, 2) = {''};
  end
  if ~x86_64
    level_units(:, 2) = {''};
  end
  level_sources = cellfun(@(name) fullfile(root, 'engine', [name '.cpp']), level_units(:, 1)', ...
                          'UniformOutput', false);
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
    % cmake/mex_link.cmake).
    if is_msvc
      compile_flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:strict /D_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR';
      flags = {compile_flags};
    elseif is_mingw
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags], 'LDFLAGS=$LDFLAGS -static'};
    elseif isunix() && ~ismac()
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags], ...
               'LDFLAGS=$LDFLAGS -static-libstdc++ -Wl,--exclude-libs,ALL -Wl,--gc-sections'};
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
  fprintf(1, 'Built TAVLIN in %s, tavlin_segment and tavlin_features in its private folder\n', output_folder);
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

function files = sources_in(root, folder, pattern)
% The full names of the files of root/folder matching pattern, in name order.
  listing = dir(fullfile(root, folder, pattern));
  files = sort(cellfun(@(name) fullfile(root, folder, name), {listing.name}, 'UniformOutput', false));
end
