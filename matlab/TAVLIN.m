%TAVLIN  Superpixels of a hyperspectral cube (MEX module).
%   [labels, label_count, seed_x, seed_y] = TAVLIN(image, height, width, ...
%       band_count, superpixel_count, spatial_weight, distance_kind, connectivity)
%
%   Divides a multi-band image into superpixels with a SLIC-style local
%   k-means: seeds on a regular grid, ten assignment-and-update iterations,
%   and, when asked, a pass that makes every superpixel 4-connected. For most
%   uses the front end TAVLIN_SUPERPIXELS is simpler: it takes a
%   rows x cols x bands cube and returns a rows x cols label matrix.
%
%   All eight inputs are required, and exactly four outputs.
%
%   Inputs
%     image             full, real double array of height*width*band_count
%                       values, band-interleaved by pixel: pixel (x, y),
%                       0-based, x along the fast axis (extent width), y
%                       along the slow axis (extent height), has band b at
%                       0-based element (y*width + x)*band_count + b.
%                       For a cube of size rows x cols x bands pass
%                         permute(double(cube), [3 1 2])
%                       with width = rows and height = cols (the cube's row
%                       index is the fast axis, as arrays are stored
%                       column by column).
%     height, width, band_count   the extents, 0 or more; width*height must
%                       not exceed 2147483647.
%     superpixel_count  the requested number K. The grid step is
%                       round(sqrt(width*height/K)), so the seed count
%                       follows the grid and is generally not exactly K.
%     spatial_weight    m: the combined distance is r*m/S + (1-m)*d, r the
%                       spatial distance in pixels, S the grid step, d the
%                       spectral distance. The spectral distances live on
%                       very different scales, so choose m per kind (see
%                       TAVLIN_SUPERPIXELS for tested defaults).
%     distance_kind     1 Euclidean distance
%                       2 spectral angle (SAM), in radians
%                       3 spectral information divergence (SID)
%                       4 SID times the tangent of the spectral angle
%                       SID needs positive band values: a band at or below 0
%                       gives an infinite or NaN distance, which never wins.
%                       The cosine is clamped to [-1, 1] before the arc
%                       cosine: parallel spectra have an angle of 0.
%     connectivity      the connectivity pass runs when the value truncates
%                       toward zero to 1 (1, 1.5 and 1.9 run it; 0, 0.9, 2
%                       and -1 do not).
%   Integer inputs are truncated toward zero (a request of 100.7 is 100).
%
%   Outputs
%     labels        1 x (width*height) int32: entry p+1 is the label of pixel
%                   p = y*width + x, labels from 1; 0 marks a pixel no seed
%                   claimed (with connectivity off), and every pixel when
%                   the grid places no seed (label_count 0). With the cube
%                   passed as above, the rows x cols label image is
%                   reshape(labels, rows, cols), i.e.
%                   reshape(labels, width, height).
%     label_count   int32, the number of labels; with connectivity on
%                   and a seed placed it is at least 1 (when every segment
%                   is small enough to merge, all pixels carry label 1).
%     seed_x, seed_y  1 x label_count doubles: the final positions of
%                   seeds 1 to label_count, 1-based, along x (the cube's
%                   rows) and y (its columns); seed i is the mean position
%                   of the pixels it held after the last iteration, and a
%                   seed left with no pixel by an iteration keeps the
%                   position it had before that iteration. With
%                   connectivity off, label i is seed i. With it on, labels
%                   are segment numbers in raster order, not seed numbers,
%                   and entries beyond the seed count read NaN.
%
%   Threads
%     A call runs on all hardware threads by default, fewer for a small
%     image. The environment variable TAVLIN_NUM_THREADS sets the count, for
%     instance setenv('TAVLIN_NUM_THREADS', '1') to keep calls on the calling
%     thread inside a parfor pool; anything but a positive decimal number is
%     ignored. Results are the same, to the bit, for every thread count.
%
%   Errors
%     "At least 4 argument is required."  fewer than four inputs
%     "Too many input arguments."         more than eight inputs
%     SLIC:nlhs                           an output count other than 4
%     TAVLIN:nrhs                         four to seven inputs
%     TAVLIN:input, TAVLIN:image, TAVLIN:kind   inputs outside their rules
%
%   Example
%     cube = rand(60, 80, 30);               % rows x cols x bands
%     [rows, cols, bands] = size(cube);
%     [labels, n] = TAVLIN(permute(cube, [3 1 2]), cols, rows, bands, ...
%                          100, 0.2, 2, 1);
%     label_image = reshape(labels, rows, cols);
%
%   See also TAVLIN_SUPERPIXELS, TAVLIN_BOUNDARY_IMAGE, TAVLIN_DEMO.
