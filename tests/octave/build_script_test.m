## build_tavlin, the build script for users without CMake, run in Octave
## (once: a build takes most of a minute): the modules it builds from
## cmake/sources.txt and cmake/flags.txt give the same bits as the CMake
## build's, TAVLIN and each operation of the private module.

%!test
%! folder = tempname (pwd ());
%! mkdir (folder);
%! built_in = fileparts (which ("TAVLIN"));
%! root = getenv ("TAVLIN_SOURCE_DIR");
%! image = permute (tavlin_synthetic_scene (30, 36, 12), [3 1 2]);
%! rand ("seed", 3);
%! feature_cube = rand (17, 13, 6);
%! feature_labels = floor (rand (17, 13) * 12);
%! expected = tavlin_superpixel_features (feature_cube, feature_labels, "StdSpectrum", true);
%! expected_measures = [tavlin_compactness(feature_labels + 1), ...
%!                      tavlin_undersegmentation_error(feature_labels + 1, mod (feature_labels, 3) + 1)];
%! unwind_protect
%!   addpath (root);
%!   evalc ("build_tavlin (folder);");
%!   assert (isfile (fullfile (folder, "TAVLIN.mex")));
%!   assert (isfile (fullfile (folder, "private", "tavlin_private.mex")));
%!   assert (isempty (dir (fullfile (folder, "private", "tavlin_segment.*"))));
%!   ## The front ends beside the built files call their private tavlin_private.
%!   for name = {"tavlin_superpixels", "tavlin_superpixel_features", "tavlin_compactness", ...
%!               "tavlin_undersegmentation_error"}
%!     copyfile (which (name{1}), folder);
%!   endfor
%!   ## A fresh Octave loads only the new module, so a source missing from
%!   ## the script shows as a symbol the module cannot resolve.
%!   args = {image, 36, 30, 12, 20, 0.003, 3, 1};
%!   cube = int16 (round (1000 * permute (image, [2 3 1])));
%!   in_file = fullfile (folder, "args.mat");
%!   out_file = fullfile (folder, "outputs.mat");
%!   save ("-binary", in_file, "args", "cube");
%!   script = sprintf (["addpath ('%s'); load ('%s'); [l, n, x, y] = TAVLIN (args{:}); " ...
%!                      "[fl, fn, fs, fi] = tavlin_superpixels (cube, 20, 'Distance', 'sid'); " ...
%!                      "save ('-binary', '%s', 'l', 'n', 'x', 'y', 'fl', 'fn', 'fs', 'fi');"], ...
%!                     folder, in_file, out_file);
%!   status = system (sprintf ('"%s" --norc --no-history --quiet --eval "%s"', ...
%!                             fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%!   assert (status, 0);
%!   fresh = load (out_file);
%!   [l1, n1, x1, y1] = TAVLIN (args{:});
%!   assert (isequal (fresh.l, l1) && isequal (fresh.n, n1));
%!   assert (isequal (num2hex ([fresh.x, fresh.y]'), num2hex ([x1, y1]')));
%!   [fl, fn, fs, fi] = tavlin_superpixels (cube, 20, "Distance", "sid");
%!   assert (isequal (fresh.fl, fl) && isequal (fresh.fn, fn) && isequal (fresh.fi, fi));
%!   assert (isequal (num2hex (fresh.fs(:)), num2hex (fs(:))));
%!   for kind = 1:4
%!     args = {image, 36, 30, 12, 20, [0.1, 0.05, 0.003, 0.0002](kind), kind, 1};
%!     [l1, n1, x1, y1] = TAVLIN (args{:});
%!     addpath (folder);
%!     assert (fileparts (which ("TAVLIN")), folder);
%!     [l2, n2, x2, y2] = TAVLIN (args{:});
%!     rmpath (folder);
%!     assert (fileparts (which ("TAVLIN")), built_in);
%!     assert (isequal (l1, l2) && isequal (n1, n2));
%!     assert (isequal (num2hex ([x1, y1]'), num2hex ([x2, y2]')));
%!   endfor
%!   ## The features and the measures through the built module.
%!   addpath (folder);
%!   assert (fileparts (which ("tavlin_superpixel_features")), folder);
%!   f = tavlin_superpixel_features (feature_cube, feature_labels, "StdSpectrum", true);
%!   measures = [tavlin_compactness(feature_labels + 1), ...
%!               tavlin_undersegmentation_error(feature_labels + 1, mod (feature_labels, 3) + 1)];
%!   rmpath (folder);
%!   assert (isequal (num2hex ([f.MeanSpectrum(:); f.StdSpectrum(:); f.Centroid(:)]), ...
%!                    num2hex ([expected.MeanSpectrum(:); expected.StdSpectrum(:); expected.Centroid(:)])));
%!   assert (isequal (f.Adjacency, expected.Adjacency) && isequal (f.BoundingBox, expected.BoundingBox));
%!   assert (isequal (num2hex (measures'), num2hex (expected_measures')));
%! unwind_protect_cleanup
%!   if (any (strcmp (strsplit (path (), pathsep ()), folder)))
%!     rmpath (folder);
%!   endif
%!   rmpath (root);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

## A compiler that is not in C++17 mode (here g++ held to C++14 by a wrapper
## mkoctfile calls through CXX) stops the build with TAVLIN:compiler, and
## its probe's one line, before any engine file is compiled.
%!test
%! if (ispc ())
%!   return;  # the wrapper is a shell script
%! endif
%! folder = tempname (pwd ());
%! mkdir (folder);
%! root = getenv ("TAVLIN_SOURCE_DIR");
%! old_cxx = getenv ("CXX");
%! wrapper = fullfile (folder, "cxx14");
%! file = fopen (wrapper, "w");
%! fprintf (file, "#!/bin/sh\nexec %s \"$@\" -std=c++14\n", strtrim (mkoctfile ("-p", "CXX")));
%! fclose (file);
%! chmod = system (sprintf ("chmod +x '%s'", wrapper));
%! assert (chmod, 0);
%! unwind_protect
%!   addpath (root);
%!   setenv ("CXX", wrapper);
%!   id = "";
%!   message = "";
%!   try
%!     evalc ("build_tavlin (folder);");
%!   catch problem
%!     id = problem.identifier;
%!     message = problem.message;
%!   end_try_catch
%!   assert (id, "TAVLIN:compiler");
%!   assert (! isempty (strfind (message, "GCC 7")));
%!   assert (isempty (dir (fullfile (folder, "*.mex"))));
%!   assert (isempty (dir (fullfile (folder, "private", "*.mex"))));
%! unwind_protect_cleanup
%!   if (isempty (old_cxx))
%!     unsetenv ("CXX");
%!   else
%!     setenv ("CXX", old_cxx);
%!   endif
%!   rmpath (root);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
