function recall = tavlin_boundary_recall(labels, truth, tolerance)
%TAVLIN_BOUNDARY_RECALL  Share of truth boundaries that superpixel boundaries find.
%   recall = TAVLIN_BOUNDARY_RECALL(labels, truth) with a tolerance of 2
%   pixels; TAVLIN_BOUNDARY_RECALL(labels, truth, tolerance) with another
%   (a whole number of pixels, 0 or more).
%
%   recall = (truth boundary pixels that have a superpixel boundary pixel
%   within tolerance) / (truth boundary pixels), where within tolerance r
%   means in the (2r+1) x (2r+1) square centred on the pixel (at most r
%   rows and r columns away).
%   A pixel is a superpixel boundary pixel when its right or lower
%   neighbour has another label, as TAVLIN_BOUNDARY_IMAGE draws them (label
%   0 counts as a label of its own). It is a truth boundary pixel when its
%   right or lower neighbour has another truth and at least one of the two
%   is non-zero: truth 0 is background, which has no boundaries inside it,
%   but a segment's edge against background is a boundary (the segment
%   ends there; on scenes such as Salinas-A every field meets background,
%   not another field).
%   NaN when there is no truth boundary pixel. 1 is perfect; recall rises
%   with the number of superpixels, so compare it at equal counts.
%
%   labels holds whole numbers from 0 to numel(labels) and truth whole
%   numbers from 0, at least one above 0; both are matrices of the same size
%   (errors TAVLIN:labels, TAVLIN:truth, TAVLIN:size, TAVLIN:tolerance;
%   TAVLIN:truth too when every truth value is 0, as in
%   TAVLIN_ACHIEVABLE_ACCURACY).
%
%   See also TAVLIN_UNDERSEGMENTATION_ERROR, TAVLIN_ACHIEVABLE_ACCURACY,
%   TAVLIN_BOUNDARY_IMAGE.

  if nargin < 2
    error('TAVLIN:arguments', 'tavlin_boundary_recall: needs labels and truth.');
  end
  if nargin < 3
    tolerance = 2;
  end
  try
    recall = tavlin_private('recall', labels, truth, tolerance);
  catch problem
    tavlin_raise_as('tavlin_boundary_recall', problem);
  end
end
