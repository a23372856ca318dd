## The boundary picture's automatic colour: of yellow, cyan, magenta, white
## and black, the one farthest on average from the composite's values at the
## boundary pixels; the earlier one on a tie; an explicit colour wins.

%!function [cube, labels] = halves (left, right)
%!  ## Left half one colour, right half another (shown as they are with
%!  ## Bands [1 2 3] and Stretch [0 100]); the boundary runs down the left
%!  ## half's last column.
%!  cube = zeros (6, 8, 3);
%!  cube(:, 1:4, :) = repmat (reshape (left, 1, 1, 3), 6, 4);
%!  cube(:, 5:8, :) = repmat (reshape (right, 1, 1, 3), 6, 4);
%!  labels = [ones(6, 4), 2 * ones(6, 4)];
%!endfunction

%!function colour = painted (cube, labels, varargin)
%!  rgb = tavlin_boundary_image (cube, labels, "Bands", [1 2 3], "Stretch", [0 100], varargin{:});
%!  colour = squeeze (rgb(1, 4, :))';
%!  assert (squeeze (rgb(:, 4, :)), repmat (colour, 6, 1));
%!endfunction

## Each composite colour at the boundary and the palette colour farthest from it.
%!test
%! cases = {[0 0 1], [1 1 0], [1 1 0];    # blue: yellow
%!          [1 0 0], [0 1 1], [0 1 1];    # red: cyan
%!          [0 1 0], [1 0 1], [1 0 1];    # green: magenta
%!          [0 0 0], [1 1 1], [1 1 1];    # black: white
%!          [1 1 1], [0 0 0], [0 0 0]};   # white: black
%! for k = 1:rows (cases)
%!   [cube, labels] = halves (cases{k, 1}, cases{k, 2});
%!   assert (painted (cube, labels), cases{k, 3});
%!   assert (painted (cube, labels, "Color", [0.25 0.5 0.75]), [0.25 0.5 0.75]);
%! endfor

## Mid grey lies as far from every palette colour: the first, yellow, wins.
%!test
%! [cube, labels] = halves ([0.5 0.5 0.5], [0 0 0]);
%! cube(1, 8, :) = 1;
%! assert (painted (cube, labels), [1 1 0]);

## Only the boundary pixels count, not the rest of the picture: a boundary
## on the one white pixel of a black scene is painted black.
%!test
%! cube = zeros (6, 8, 3);
%! cube(1, 1, :) = 1;
%! labels = ones (6, 8);
%! labels(1, 1) = 2;
%! rgb = tavlin_boundary_image (cube, labels, "Bands", [1 2 3], "Stretch", [0 100]);
%! assert (squeeze (rgb(1, 1, :))', [0 0 0]);
%! assert (nnz (any (rgb, 3)), 0);

## No boundary: nothing painted.
%!test
%! cube = tavlin_synthetic_scene (20, 26, 12);
%! plain = tavlin_boundary_image (cube, ones (20, 26));
%! assert (plain, tavlin_boundary_image (cube, ones (20, 26), "Color", [1 0 1]));

## Salinas-A's composite is mostly magenta: the boundaries are drawn in
## another colour, one of the palette's.
%!testif ; isfolder (getenv ("TAVLIN_DATA_DIR"))
%! data = load (fullfile (getenv ("TAVLIN_DATA_DIR"), "SalinasA_corrected.mat"));
%! cube = data.(fieldnames (data){1});
%! labels = tavlin_superpixels (cube, 100);
%! plain = tavlin_boundary_image (cube, ones (size (labels)));
%! assert (mean (plain(:, :, 1)(:) > plain(:, :, 2)(:) & plain(:, :, 3)(:) > plain(:, :, 2)(:)) > 0.7);
%! rgb = tavlin_boundary_image (cube, labels);
%! boundary = any (rgb != plain, 3);
%! colours = unique (reshape (rgb(repmat (boundary, 1, 1, 3)), [], 3), "rows");
%! assert (rows (colours), 1);
%! assert (ismember (colours, [1 1 0; 0 1 1; 1 1 1; 0 0 0], "rows"));
