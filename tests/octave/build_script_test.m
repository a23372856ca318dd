## build_tavlin, the build script for users without CMake, run in Octave:
## the module it builds gives the same bits as the CMake build.

%!test
%! folder = tempname (pwd ());
%! mkdir (folder);
%! built_in = fileparts (which ("TAVLIN"));
%! root = getenv ("TAVLIN_SOURCE_DIR");
%! image = permute (tavlin_synthetic_scene (30, 36, 12), [3 1 2]);
%! unwind_protect
%!   addpath (root);
%!   evalc ("build_tavlin (folder);");
%!   assert (isfile (fullfile (folder, "TAVLIN.mex")));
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
%! unwind_protect_cleanup
%!   if (any (strcmp (strsplit (path (), pathsep ()), folder)))
%!     rmpath (folder);
%!   endif
%!   rmpath (root);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
