function accuracy = tavlin_achievable_accuracy(labels, truth)
%TAVLIN_ACHIEVABLE_ACCURACY  Achievable segmentation accuracy of a label matrix.
%   accuracy = TAVLIN_ACHIEVABLE_ACCURACY(labels, truth)
%
%   The share of pixels that fall in the majority truth class of their
%   superpixel: the best accuracy any classifier that gives each superpixel
%   one class could reach. labels and truth are label matrices of the same
%   size. Pixels whose truth is 0 (unlabelled) are left out; pixels whose
%   label is 0 (claimed by no superpixel) count as wrong.
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_DEMO.

  if ~isequal(size(labels), size(truth))
    error('TAVLIN:size', 'labels and truth must have the same size.');
  end
  known = truth(:) > 0;
  segment = double(labels(known));
  truth_class = double(truth(known));
  if isempty(segment)
    accuracy = NaN;
    return;
  end
  counts = accumarray([segment + 1, truth_class], 1);
  counts(1, :) = 0;                      % label 0: no superpixel
  accuracy = sum(max(counts, [], 2)) / numel(segment);
end
