function co = tavlin_compactness(labels)
%TAVLIN_COMPACTNESS  Compactness of a label matrix: size-weighted isoperimetric quotient.
%   co = TAVLIN_COMPACTNESS(labels)
%
%   co = sum over superpixels i of (n_i / N) * q_i, q_i = 4*pi*n_i / P_i^2,
%   where n_i is the pixel count of superpixel i, P_i its perimeter (its
%   pixel sides facing another label or the image border, as in
%   TAVLIN_SUPERPIXEL_FEATURES) and N the number of pixels with a non-zero
%   label. Computed as (sum over i, in order, of n_i * ((4*pi*n_i) /
%   (P_i*P_i))) / N. Pixels labelled 0 are left out; labels no pixel has
%   add nothing. NaN when no pixel has a label. Larger is more compact: a
%   square superpixel gives pi/4 (about 0.785), the most a shape of pixels
%   can reach, a line of pixels much less.
%
%   labels is a matrix of whole numbers from 0 to numel(labels) (error
%   TAVLIN:labels).
%
%   See also TAVLIN_SUPERPIXEL_FEATURES, TAVLIN_UNDERSEGMENTATION_ERROR.

  if nargin ~= 1
    error('TAVLIN:arguments', 'tavlin_compactness: needs a label matrix.');
  end
  try
    co = tavlin_private('compactness', labels);
  catch problem
    tavlin_raise_as('tavlin_compactness', problem);
  end
end
