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
%   -ffp-contract=off -fno-fast-math, Microsoft Visual C++ /fp:precise.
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
  % The private features module is built on its own below.
  features_sources = fullfile(root, 'gateway', {'tavlin_features.cpp', 'tavlin_features_arguments.cpp'});
  sources = setdiff(sources, features_sources, 'stable');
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
    if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags]};
    end
    mex('-R2017b', '-outdir', output_folder, '-output', 'TAVLIN', flags{:}, sources{:});
  end
  fprintf(1, 'Built TAVLIN in %s\n', output_folder);

  % The private module tavlin_features behind tavlin_superpixel_features and
  % the quality measures, in the private folder beside them.
  engine_sources = sources(strncmp(sources, fullfile(root, 'engine'), numel(fullfile(root, 'engine'))));
  build_mex_file('tavlin_features', [features_sources, {fullfile(root, 'gateway', 'host_layer.cpp')}, engine_sources], ...
                 fullfile(output_folder, 'private'), gcc_flags);
end

function build_mex_file(name, sources, folder, gcc_flags)
% Builds the MEX file name.<mexext> (name.mex in Octave) in folder.
  if ~exist(folder, 'dir')
    mkdir(folder);
  end
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
    old_flags = getenv('CXXFLAGS');
    scratch = tempname();
    mkdir(scratch);
    setenv('CXXFLAGS', gcc_flags);
    here = pwd();
    try
      cd(scratch);
      mex('-o', fullfile(folder, [name '.mex']), sources{:});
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
    if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' gcc_flags]};
    end
    mex('-R2017b', '-outdir', folder, '-output', name, flags{:}, sources{:});
  end
  fprintf(1, 'Built %s in %s\n', name, folder);
end
