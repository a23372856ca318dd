## tavlin_private's segment operation, the front end's compiled path, called directly (from
## inside its private folder): every rule of its arguments has its error,
## raised before the call does any work, and the host stays usable after.

%!function varargout = segment (varargin)
%!  here = pwd ();
%!  cd (fullfile (fileparts (which ("tavlin_superpixels")), "private"));
%!  unwind_protect
%!    [varargout{1:nargout}] = tavlin_private ("segment", varargin{:});
%!  unwind_protect_cleanup
%!    cd (here);
%!  end_unwind_protect
%!endfunction

%!function expect_error (identifier, varargin)
%!  try
%!    [~, ~, ~, ~, ~] = segment (varargin{:});
%!    error ("test:none", "no error for %s", identifier);
%!  catch problem
%!    assert (problem.identifier, identifier);
%!  end_try_catch
%!endfunction

%!test
%! ok = {ones(4, 5, 3), 4, 2, [], true, true, true};
%! bad = {1, complex(ones(4, 5, 3)), "TAVLIN:cube"; 1, sparse(ones(4, 5)), "TAVLIN:cube"; ...
%!        1, {1}, "TAVLIN:cube"; 1, "abc", "TAVLIN:cube"; 1, ones(2, 2, 2, 2), "TAVLIN:cube"; ...
%!        1, struct("a", 1), "TAVLIN:cube"; 1, [1 NaN; 1 1], "TAVLIN:cube"; ...
%!        1, single([1 Inf; 1 1]), "TAVLIN:cube"; ...
%!        2, 0, "TAVLIN:count"; 2, Inf, "TAVLIN:count"; 2, 2.5, "TAVLIN:count"; 2, NaN, "TAVLIN:count"; ...
%!        2, [2 3], "TAVLIN:count"; 2, "4", "TAVLIN:count"; 2, true, "TAVLIN:count"; ...
%!        3, 0, "TAVLIN:distance"; 3, 5, "TAVLIN:distance"; 3, 2.5, "TAVLIN:distance"; 3, [], "TAVLIN:distance"; ...
%!        4, -0.1, "TAVLIN:weight"; 4, 1.5, "TAVLIN:weight"; 4, NaN, "TAVLIN:weight"; 4, [0.1 0.2], "TAVLIN:weight"; ...
%!        5, 2, "TAVLIN:connectivity"; 5, [], "TAVLIN:connectivity"; 6, 0.5, "TAVLIN:normalize"; ...
%!        7, "floor", "TAVLIN:nonpositive"};
%! for i = 1:rows (bad)
%!   args = ok;
%!   args{bad{i, 1}} = bad{i, 2};
%!   expect_error (bad{i, 3}, args{:});
%! endfor
%! expect_error ("TAVLIN:threads", ok{:}, -1);
%! expect_error ("TAVLIN:threads", ok{:}, 1.5);
%! expect_error ("TAVLIN:nrhs", ok{1:6});
%! expect_error ("TAVLIN:nrhs", ok{:}, 1, [], [], true, true, 1);
%! expect_error ("TAVLIN:weight", ok{:}, 1, [], [], true, 0.5);
%! expect_error ("TAVLIN:grid", ok{:}, 1, [], [], 2);
%! expect_error ("TAVLIN:grid", ok{:}, 1, [], [], []);
%! ## The mask: logical, the cube's rows x cols; the no-data value: a number.
%! masks = {true(5, 4), true(4, 5, 2), ones(4, 5), sparse(true(4, 5)), "abcde", zeros(0, 5) == 1};
%! for i = 1:numel (masks)
%!   expect_error ("TAVLIN:mask", ok{:}, 1, masks{i});
%! endfor
%! values = {"0", [1 2], true, {0}, complex(1, 1)};
%! for i = 1:numel (values)
%!   expect_error ("TAVLIN:nodata", ok{:}, 1, [], values{i});
%! endfor
%! ## A mask or no-data error comes before any work, NaN in the cube or not.
%! expect_error ("TAVLIN:mask", NaN (4, 5, 3), ok{2:end}, 1, true(5, 4));
%! for outputs = [1, 4, 6]
%!   out = cell (1, outputs);
%!   try
%!     [out{:}] = segment (ok{:});
%!     error ("test:none", "no error for %d outputs", outputs);
%!   catch problem
%!     assert (problem.identifier, "TAVLIN:nlhs");
%!   end_try_catch
%! endfor
%! ## Still usable, and any thread count gives the same labels.
%! cube = tavlin_synthetic_scene (20, 23, 7);
%! [l1, n1, s1, i1, v1] = segment (cube, 12, 3, [], true, true, true, 1);
%! [l4, n4, s4, i4, v4] = segment (cube, 12, 3, [], true, true, true, 4);
%! [l0, n0, s0, i0, v0] = segment (cube, 12, 3, [], true, true, true);
%! assert (isequal (l1, l4, l0) && isequal (n1, n4, n0) && isequal (s1, s4, s0) && isequal (i1, i4, i0) && isequal (v1, v4, v0));
%! assert (size (l1), [20 23]);
%! ## The settings: weight, scale, floored values, the K used and the vector level (0 to 3).
%! assert (i1(1:4), [0.003, max(cube(:)), 0, 12]);
%! assert (any (i1(5) == 0:3));
%! ## The level's name, the engine's, for the level number of the settings.
%! assert (v1, {"portable", "sse2", "avx2", "avx512"}{i1(5) + 1});
