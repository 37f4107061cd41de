function [frames, object] = SyntheticVideo(rows, cols, count, seed, first)
  % SyntheticVideo  A short test video: a static textured background with
  % sensor noise and a square object moving across it.
  %   [frames, object] = SyntheticVideo(rows, cols, count, seed, first)
  %   The object crosses from left to right in frames first .. count (first
  %   defaults to 1), so the frames before it show the empty scene.
  %   frames: uint8 rows x cols x 3 x count; object: logical rows x cols x
  %   count, true where the object is.
  if nargin < 4
    seed = 1;
  end
  if nargin < 5
    first = 1;
  end
  randn('state', seed);
  [c, r] = meshgrid(1:cols, 1:rows);
  background = zeros(rows, cols, 3);
  background(:, :, 1) = 60 + 100 * r / rows;
  background(:, :, 2) = 80 + 60 * c / cols;
  background(:, :, 3) = 90 + 40 * (mod(floor(r / 8) + floor(c / 8), 2));
  side = max(4, round(min(rows, cols) / 4));
  frames = zeros(rows, cols, 3, count, 'uint8');
  object = false(rows, cols, count);
  for t = 1:count
    img = background + 3 * randn(rows, cols, 3);
    box = false(rows, cols);
    if t >= first
      left = 1 + round((cols - side) * (t - first) / max(1, count - first));
      top = round((rows - side) / 2);
      box(top:top + side - 1, left:left + side - 1) = true;
    end
    colour = [230 40 40];
    for k = 1:3
      plane = img(:, :, k);
      plane(box) = colour(k) + 3 * randn(nnz(box), 1);
      img(:, :, k) = plane;
    end
    frames(:, :, :, t) = uint8(min(255, max(0, round(img))));
    object(:, :, t) = box;
  end
end
