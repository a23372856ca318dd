function build_tavlin(output_folder)
%BUILD_TAVLIN  Builds the TAVLIN MEX file with the host's own mex command.
%   BUILD_TAVLIN compiles the module from inside MATLAB or GNU Octave and
%   puts TAVLIN.<mexext> (MATLAB) or TAVLIN.mex (Octave) in the matlab
%   folder beside TAVLIN.m and the front end; then
%     addpath(fullfile(<project folder>, 'matlab'))
%   makes TAVLIN and tavlin_superpixels callable.
%   BUILD_TAVLIN(output_folder) puts the MEX file there instead.
%
%   Results are fixed to the bit, so the compiler may neither fuse nor
%   reassociate floating-point operations: GCC and Clang get
%   -ffp-contract=off -fno-fast-math, Microsoft Visual C++ /fp:strict.
%   In MATLAB on Linux the C++ runtime is linked into the module, since
%   MATLAB loads its own, older libstdc++; with MinGW-w64 the runtime DLLs
%   are linked in too.
%   MATLAB needs a supported C++ compiler (see mex -setup C++); Octave uses
%   the compiler it was built with (Debian: packages liboctave-dev, g++).

  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    output_folder = fullfile(root, 'matlab');
  end
  % Every source of the engine and the gateway, so the list cannot fall
  % behind the CMake build.
  sources = {};
  for folder = {'engine', 'gateway'}
    listing = dir(fullfile(root, folder{1}, '*.cpp'));
    for i = 1:numel(listing)
      sources{end + 1} = fullfile(root, folder{1}, listing(i).name); %#ok<AGROW>
    end
  end
  gcc_flags = '-std=c++17 -O2 -ffp-contract=off -fno-fast-math';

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
      mex('-o', fullfile(output_folder, 'TAVLIN.mex'), sources{:});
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
    mex('-R2017b', '-outdir', output_folder, '-output', 'TAVLIN', flags{:}, sources{:});
  end
  fprintf(1, 'Built TAVLIN in %s\n', output_folder);
end
