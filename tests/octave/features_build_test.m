## build_tavlin also builds the private features module, and it gives the
## same bits as the CMake build.

%!test
%! folder = tempname (pwd ());
%! mkdir (folder);
%! root = getenv ("TAVLIN_SOURCE_DIR");
%! rand ("seed", 3);
%! cube = rand (17, 13, 6);
%! labels = floor (rand (17, 13) * 12);
%! expected = tavlin_superpixel_features (cube, labels, "StdSpectrum", true);
%! unwind_protect
%!   addpath (root);
%!   evalc ("build_tavlin (folder);");
%!   assert (isfile (fullfile (folder, "private", "tavlin_features.mex")));
%!   copyfile (fullfile (root, "matlab", "tavlin_superpixel_features.m"), folder);
%!   addpath (folder);
%!   assert (fileparts (which ("tavlin_superpixel_features")), folder);
%!   f = tavlin_superpixel_features (cube, labels, "StdSpectrum", true);
%!   assert (isequal (num2hex ([f.MeanSpectrum(:); f.StdSpectrum(:); f.Centroid(:)]), ...
%!                    num2hex ([expected.MeanSpectrum(:); expected.StdSpectrum(:); expected.Centroid(:)])));
%!   assert (isequal (f.Adjacency, expected.Adjacency) && isequal (f.BoundingBox, expected.BoundingBox));
%! unwind_protect_cleanup
%!   rmpath (folder);
%!   rmpath (root);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
