function ue = tavlin_undersegmentation_error(labels, truth)
%TAVLIN_UNDERSEGMENTATION_ERROR  Undersegmentation error of a label matrix.
%   ue = TAVLIN_UNDERSEGMENTATION_ERROR(labels, truth)
%
%   The corrected undersegmentation error: how much superpixels leak across
%   truth segments, counting for each superpixel S and each truth segment G
%   it overlaps the smaller of the overlap and the remainder,
%     ue = sum over S, sum over G with |S n G| > 0 of
%          min(|S n G|, |S| - |S n G|) / N.
%   Pixels whose truth is 0 (background) are left out: |S| counts only S's
%   pixels of non-zero truth and N is the number of pixels of non-zero
%   truth. Each truth value is one segment, its parts connected or not.
%   Pixels whose label is 0 (claimed by no superpixel) add nothing to the
%   sum, as a superpixel of one pixel would, but count in N. 0 is perfect;
%   each superpixel adds at most half its size. The sum is an exact count,
%   divided once by N.
%
%   labels holds whole numbers from 0 to numel(labels) and truth whole
%   numbers from 0, at least one above 0; both are matrices of the same size
%   (errors TAVLIN:labels, TAVLIN:truth, TAVLIN:size; TAVLIN:truth too when
%   every truth value is 0, as in TAVLIN_ACHIEVABLE_ACCURACY).
%
%   See also TAVLIN_ACHIEVABLE_ACCURACY, TAVLIN_BOUNDARY_RECALL,
%   TAVLIN_COMPACTNESS.

  if nargin ~= 2
    error('TAVLIN:arguments', 'tavlin_undersegmentation_error: needs labels and truth.');
  end
  try
    ue = tavlin_private('undersegmentation', labels, truth);
  catch problem
    tavlin_raise_as('tavlin_undersegmentation_error', problem);
  end
end
