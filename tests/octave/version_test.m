## tavlin_version reads the VERSION file that every installation carries
## beside the M files (the build folder, the Octave package, the toolbox
## folder): it gives the project's version, and says so when the file is
## missing rather than inventing one.

%!testif ; ! isempty (getenv ("TAVLIN_SOURCE_DIR"))
%! v = tavlin_version ();
%! assert (ischar (v) && rows (v) == 1);
%! assert (regexp (v, '^\d+\.\d+\.\d+$', 'once'), 1);
%! assert (v, strtrim (fileread (fullfile (getenv ("TAVLIN_SOURCE_DIR"), "VERSION"))));

## A copy in a folder with no VERSION beside it or above it.
%!test
%! outer = tempname ();
%! inner = fullfile (outer, "inner");
%! mkdir (outer);
%! mkdir (inner);
%! copyfile (which ("tavlin_version"), inner);
%! unwind_protect
%!   addpath (inner);
%!   assert (fileparts (which ("tavlin_version")), inner);
%!   try
%!     tavlin_version ();
%!     error ("tavlin_version gave a version with no VERSION file");
%!   catch failure
%!     assert (failure.identifier, "TAVLIN:version");
%!   end_try_catch
%! unwind_protect_cleanup
%!   rmpath (inner);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (outer, "s");
%! end_unwind_protect
