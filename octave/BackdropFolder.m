function masks = BackdropFolder(in_dir, out_dir, varargin)
  % BackdropFolder  Foreground masks for a folder of images.
  %   BackdropFolder(in_dir, out_dir) reads the images of in_dir (PNG, JPEG,
  %   BMP or TIFF, in the order of the numbers in their names), fits the
  %   background model with Mirosk on the first 100 of them, runs every image
  %   through Veltrano and writes out_dir/mask%06d.png: 255 where the
  %   background map is below 0.5 (foreground), 0 elsewhere. The masks equal
  %   those of `backdrop run in_dir -o out --no-cleanup` with the same settings.
  %   masks = BackdropFolder(...) also returns the number of masks written.
  %
  %   Settings as name/value pairs:
  %     'Train'     (100)   images the model is fitted on
  %     'Epsilon'   (0.005) step size of the update
  %     'Noise'     (16)    per-channel variance: one value or [r; g; b]
  %     'Z'         (200)   foreground frames before a pixel restarts
  %     'Threshold' (0.5)   foreground where the background map is below it
  %
  %   The loop it runs, to write in your own script:
  %     files = dir(fullfile(in_dir, '*.png'));
  %     first = imread(fullfile(in_dir, files(1).name));   % rows x cols x 3 uint8
  %     [rows, cols, ~] = size(first);
  %     clip = zeros(rows, cols, 3, 100, 'uint8');
  %     for t = 1:100
  %       clip(:, :, :, t) = imread(fullfile(in_dir, files(t).name));
  %     end
  %     record = NewModelRecord(rows, cols, 'Epsilon', 0.005, 'Z', 200);
  %     record = Mirosk(record, clip);
  %     for t = 1:numel(files)
  %       frame = imread(fullfile(in_dir, files(t).name));
  %       [record, background] = Veltrano(record, frame);  % feed the record back
  %       imwrite(uint8(255 * (background < 0.5)), fullfile(out_dir, sprintf('mask%06d.png', t)));
  %     end
  settings = struct('Train', 100, 'Epsilon', 0.005, 'Noise', 16, 'Z', 200, 'Threshold', 0.5);
  if nargin < 2
    error('BackdropFolder: usage BackdropFolder(in_dir, out_dir, name, value, ...)');
  end
  if mod(numel(varargin), 2) ~= 0
    error('BackdropFolder: settings come as name/value pairs');
  end
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name) || ~isfield(settings, name)
      error('BackdropFolder: unknown setting; use Train, Epsilon, Noise, Z or Threshold');
    end
    settings.(name) = varargin{i + 1};
  end
  noise = double(settings.Noise(:));
  if numel(noise) == 1
    noise = repmat(noise, 3, 1);
  end

  files = image_files(in_dir);
  T = settings.Train;
  if numel(files) < T
    error('BackdropFolder: %s has %d images, too few to train on %d', in_dir, numel(files), T);
  end
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end
  first = read_frame(files{1});
  [rows, cols, ~] = size(first);
  clip = zeros(rows, cols, 3, T, 'uint8');
  for t = 1:T
    clip(:, :, :, t) = read_frame(files{t}, rows, cols);
  end
  record = NewModelRecord(rows, cols, 'Epsilon', settings.Epsilon, 'Noise', noise, 'Z', settings.Z);
  record = Mirosk(record, clip);
  for t = 1:numel(files)
    [record, background] = Veltrano(record, read_frame(files{t}, rows, cols));
    imwrite(uint8(255 * (background < settings.Threshold)), fullfile(out_dir, sprintf('mask%06d.png', t)));
  end
  if nargout > 0
    masks = numel(files);
  end
end

function files = image_files(in_dir)
  % Image files of the folder, ordered by the last number in their names
  % (img2 before img10), by name when a name has no number.
  listing = dir(in_dir);
  names = {};
  for i = 1:numel(listing)
    [~, ~, ext] = fileparts(listing(i).name);
    if ~listing(i).isdir && any(strcmpi(ext, {'.png', '.jpg', '.jpeg', '.bmp', '.tif', '.tiff'}))
      names{end + 1} = listing(i).name;
    end
  end
  if isempty(names)
    error('BackdropFolder: no images in %s', in_dir);
  end
  numbers = cellfun(@(n) last_number(n), names);
  if all(isfinite(numbers))
    [~, order] = sort(numbers);
  else
    [~, order] = sort(names);
  end
  files = cellfun(@(n) fullfile(in_dir, n), names(order), 'UniformOutput', false);
end

function n = last_number(name)
  digits = regexp(name, '\d+', 'match');
  if isempty(digits)
    n = Inf;
  else
    n = str2double(digits{end});
  end
end

function frame = read_frame(file, rows, cols)
  frame = imread(file);
  if size(frame, 3) == 1
    frame = repmat(frame, [1 1 3]);
  end
  if ~isa(frame, 'uint8') || size(frame, 3) ~= 3
    error('BackdropFolder: %s is not an 8-bit colour or grey image', file);
  end
  if nargin == 3 && (size(frame, 1) ~= rows || size(frame, 2) ~= cols)
    error('BackdropFolder: %s is %d x %d, the first image is %d x %d', file, size(frame, 2), size(frame, 1), cols, rows);
  end
end
