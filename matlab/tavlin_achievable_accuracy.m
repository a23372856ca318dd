function accuracy = tavlin_achievable_accuracy(labels, truth)
%TAVLIN_ACHIEVABLE_ACCURACY  Achievable segmentation accuracy of a label matrix.
%   accuracy = TAVLIN_ACHIEVABLE_ACCURACY(labels, truth)
%
%   The share of pixels that fall in the majority truth class of their
%   superpixel: the best accuracy any classifier that gives each superpixel
%   one class could reach. labels and truth are label matrices of the same
%   size. Pixels whose truth is 0 (unlabelled) are left out; pixels whose
%   label is 0 (claimed by no superpixel) count as wrong. Both hold whole
%   numbers 0 or more, and truth at least one pixel above 0.
%
%   Errors: TAVLIN:size (sizes differ), TAVLIN:labels and TAVLIN:truth (not
%   whole numbers 0 or more), TAVLIN:truth (no pixel has a truth class).
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_DEMO.

  if ~isequal(size(labels), size(truth))
    error('TAVLIN:size', 'tavlin_achievable_accuracy: labels and truth must have the same size.');
  end
  if ~is_label_map(labels)
    error('TAVLIN:labels', 'tavlin_achievable_accuracy: labels must hold whole numbers 0 or more.');
  end
  if ~is_label_map(truth)
    error('TAVLIN:truth', 'tavlin_achievable_accuracy: truth must hold whole numbers 0 or more (0: unlabelled).');
  end
  known = truth(:) > 0;
  segment = double(labels(known));
  truth_class = double(truth(known));
  if isempty(segment)
    error('TAVLIN:truth', ['tavlin_achievable_accuracy: truth has no labelled pixel: every value is 0, ' ...
                           'so there is nothing to measure.']);
  end
  counts = accumarray([segment + 1, truth_class], 1);
  counts(1, :) = 0;                      % label 0: no superpixel
  accuracy = sum(max(counts, [], 2)) / numel(segment);
end

function ok = is_label_map(map)
% Real whole numbers 0 or more, the indices accumarray takes.
  ok = (isnumeric(map) || islogical(map)) && isreal(map) && ~issparse(map);
  if ok
    values = double(map(:));
    ok = all(isfinite(values) & values >= 0 & values == fix(values));
  end
end
