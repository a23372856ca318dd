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
  builds = {fullfile(output_folder, 'TAVLIN'), [engine, gateway(~private_gateway)]; ...
            fullfile(output_folder, 'private', 'tavlin_segment'), ...
            [engine, sources_in(root, 'gateway', 'tavlin_segment*.cpp'), gateway(shared_gateway)]; ...
            fullfile(output_folder, 'private', 'tavlin_features'), ...
            [engine, sources_in(root, 'gateway', 'tavlin_features*.cpp'), gateway(shared_gateway)]};
  if ~isfolder(fullfile(output_folder, 'private'))
    mkdir(fullfile(output_folder, 'private'));
  end
  gcc_flags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';
  % The gateways include the engine's public headers as tavlin/....
  public_headers = ['-I' fullfile(root, 'engine', 'include')];

  if exist('OCTAVE_VERSION', 'builtin')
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
      for i = 1:size(builds, 1)
        mex('-o', [builds{i, 1} '.mex'], public_headers, builds{i, 2}{:});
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
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(compiler)
      error('TAVLIN:build', 'No C++ compiler is set up for mex: run mex -setup C++ first.');
    end
    % The same options as the CMake build's (cmake/compiler_flags.cmake,
    % cmake/mex_link.cmake).
    if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:strict /D_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR'};
    elseif ~isempty(strfind(lower(compiler.ShortName), 'mingw'))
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
    scratch = tempname();
    mkdir(scratch);
    cleanup = onCleanup(@() rmdir(scratch, 's'));
    probe_compiler(root, scratch, @() mex('-c', '-outdir', scratch, flags{1}, ...
                                          fullfile(scratch, 'tavlin_compiler_probe.cpp')), ...
                   sprintf('%s %s', compiler.Name, compiler.Version));
    for i = 1:size(builds, 1)
      [folder, name] = fileparts(builds{i, 1});
      mex(api, '-outdir', folder, '-output', name, flags{:}, public_headers, builds{i, 2}{:});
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
