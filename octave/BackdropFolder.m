function out = BackdropFolder(in_dir, out_dir, varargin)
  % BackdropFolder  Foreground masks for a folder of images, as the command makes them.
  %   BackdropFolder(in_dir, out_dir) reads the images of in_dir (PNG, JPEG,
  %   BMP, TIFF, PPM, PGM, WebP) in natural order of their names (f2 before
  %   f10; digits count by value wherever they are), fits the background
  %   model with Mirosk on the first 100 of them (half of them when the
  %   folder has fewer than 200), runs every image through Veltrano and
  %   writes out_dir/mask%06d.png: 255 where the background map is below 0.5
  %   (foreground), 0 elsewhere. The masks equal those of
  %   `backdrop run in_dir -o out --no-cleanup --no-shadows --no-ghosts` with
  %   the same settings (the command's post-processing off), and
  %   it prints the command's line "in_dir: N frames (W x H, trained on T)".
  %   As the command does, it refuses an out_dir that already holds results
  %   (masks, maps, previews, metrics, report) or that is in_dir itself;
  %   'Force', true removes those results, and nothing else, first.
  %   n = BackdropFolder(...) also returns the number of masks written.
  %   files = BackdropFolder(in_dir) returns the image files in that order.
  %
  %   Settings as name/value pairs:
  %     'Train'     (100, or half a folder of fewer than 200)  images the model is fitted on
  %     'Epsilon'   (0.005) step size of the update
  %     'Noise'     (16)    per-channel variance: one value or [r; g; b]
  %     'Z'         (200)   foreground frames before a pixel restarts
  %     'Threshold' (0.5)   foreground where the background map is below it
  %     'Force'     (false) overwrite the results of an earlier run in out_dir
  %   Names are taken in any case ('force' as 'Force').
  %
  %   The loop it runs, to write in your own script:
  %     files = BackdropFolder(in_dir);                     % the command's order
  %     n = numel(files);
  %     T = 100;
  %     if n < 2 * T
  %       T = max(1, floor(n / 2));                         % as backdrop run
  %     end
  %     first = imread(files{1});                           % rows x cols x 3 uint8
  %     [rows, cols, ~] = size(first);
  %     clip = zeros(rows, cols, 3, T, 'uint8');
  %     for t = 1:T
  %       clip(:, :, :, t) = imread(files{t});
  %     end
  %     record = NewModelRecord(rows, cols, 'Epsilon', 0.005, 'Noise', [16; 16; 16], 'Z', 200);
  %     record = Mirosk(record, clip);
  %     still = record;                                     % the first frame judged as later ones:
  %     still.Epsilon = 0;                                  % InvC and LogDetC with the noise added,
  %     still = Veltrano(still, clip(:, :, :, 1));          % from an update that moves nothing
  %     record.InvC = still.InvC;
  %     record.LogDetC = still.LogDetC;
  %     for t = 1:n
  %       [record, background] = Veltrano(record, imread(files{t}));  % feed the record back
  %       imwrite(uint8(255 * (background < 0.5)), fullfile(out_dir, sprintf('mask%06d.png', t)));
  %     end
  if nargin == 1
    out = image_files(in_dir);
    return;
  end
  settings = struct('Train', 100, 'Epsilon', 0.005, 'Noise', 16, 'Z', 200, 'Threshold', 0.5, 'Force', false);
  if nargin < 2
    error('BackdropFolder: usage BackdropFolder(in_dir, out_dir, name, value, ...) or files = BackdropFolder(in_dir)');
  end
  if mod(numel(varargin), 2) ~= 0
    error('BackdropFolder: settings come as name/value pairs');
  end
  fit_to_folder = true;
  for i = 1:2:numel(varargin)
    name = varargin{i};
    known = fieldnames(settings);
    if ischar(name)
      match = known(strcmpi(known, name));
    else
      match = {};
    end
    if isempty(match)
      error('BackdropFolder: unknown setting; use Train, Epsilon, Noise, Z, Threshold or Force');
    end
    name = match{1};
    settings.(name) = varargin{i + 1};
    if strcmp(name, 'Train')
      fit_to_folder = false;
    end
  end
  T = settings.Train;
  if ~isnumeric(T) || ~isscalar(T) || T < 1 || T ~= fix(T)
    error('BackdropFolder: Train must be a whole number of at least 1');
  end
  force = settings.Force;
  if ~(islogical(force) || isnumeric(force)) || ~isscalar(force) || ~any(force == [0 1])
    error('BackdropFolder: Force must be true or false');
  end
  noise = double(settings.Noise(:));
  if numel(noise) == 1
    noise = repmat(noise, 3, 1);
  end

  if exist('Mirosk') ~= 3 || exist('Veltrano') ~= 3
    error(['BackdropFolder: the plug-ins Mirosk and Veltrano are not on the path; addpath the folder that holds ' ...
           'Mirosk.mex (build/octave of the build), by its full name so that any folder works']);
  end
  files = image_files(in_dir);
  n = numel(files);
  % As backdrop run without --train: a folder shorter than twice the
  % training length trains on half of it.
  if fit_to_folder && n < 2 * T
    T = max(1, floor(n / 2));
  end
  if n < T
    error('BackdropFolder: %s has %d frames, too few to train on %d (lower Train)', in_dir, n, T);
  end
  prepare_output(in_dir, out_dir, force);
  first = read_frame(files{1});
  [rows, cols, ~] = size(first);
  clip = zeros(rows, cols, 3, T, 'uint8');
  for t = 1:T
    clip(:, :, :, t) = read_frame(files{t}, rows, cols);
  end
  record = NewModelRecord(rows, cols, 'Epsilon', settings.Epsilon, 'Noise', noise, 'Z', settings.Z);
  record = Mirosk(record, clip);
  % Mirosk's InvC and LogDetC are those of its covariance without the noise
  % that every update adds: the first frame would meet a tighter Gaussian
  % than the later ones. An update with Epsilon 0 computes them with the
  % noise and moves nothing else; only they are taken.
  still = record;
  still.Epsilon = 0;
  still = Veltrano(still, clip(:, :, :, 1));
  record.InvC = still.InvC;
  record.LogDetC = still.LogDetC;
  for t = 1:n
    [record, background] = Veltrano(record, read_frame(files{t}, rows, cols));
    imwrite(uint8(255 * (background < settings.Threshold)), fullfile(out_dir, sprintf('mask%06d.png', t)));
  end
  printf('BackdropFolder: %s: %d frames (%d x %d, trained on %d); masks %s\n', in_dir, n, cols, rows, T, ...
         fullfile(out_dir, 'mask%06d.png'));
  if nargout > 0
    out = n;
  end
end

function prepare_output(in_dir, out_dir, force)
  % The command's rules for its output folder: never the input folder, and
  % never one holding results unless forced (then those results go first).
  if exist(out_dir, 'file') && ~exist(out_dir, 'dir')
    error('BackdropFolder: output %s exists and is not a folder', out_dir);
  end
  if ~exist(out_dir, 'dir')
    [ok, message] = mkdir(out_dir);
    if ~ok
      error('BackdropFolder: cannot create output folder %s: %s', out_dir, message);
    end
    return;
  end
  if strcmp(canonicalize_file_name(out_dir), canonicalize_file_name(in_dir))
    error(['BackdropFolder: output folder %s is the input folder: its results would be read as input; ' ...
           'choose a folder outside it'], out_dir);
  end
  results = result_files(out_dir);
  if isempty(results)
    return;
  end
  if ~force
    error('BackdropFolder: output folder %s already holds results (%s); use ''Force'', true to overwrite them', ...
          out_dir, results{1});
  end
  for i = 1:numel(results)
    [err, message] = unlink(fullfile(out_dir, results{i}));
    if err ~= 0
      error('BackdropFolder: cannot remove the earlier result %s: %s', fullfile(out_dir, results{i}), message);
    end
  end
end

function names = result_files(out_dir)
  % The files a run of the command or of BackdropFolder writes, in name order.
  listing = dir(out_dir);
  names = {};
  fixed = {'metrics.json', 'results.csv', 'curves.json', 'report.html', 'preview.mp4', 'preview.avi', 'contact.png'};
  for i = 1:numel(listing)
    name = listing(i).name;
    if ~listing(i).isdir && (any(strcmp(name, fixed)) || ~isempty(regexp(name, '^(mask|bin|bg)\d{6}\.png$', 'once')))
      names{end + 1} = name;
    end
  end
  names = sort(names);
end

function files = image_files(in_dir)
  % Image files of the folder in natural order of their names, as the command orders them.
  if ~exist(in_dir, 'dir')
    error('BackdropFolder: %s is not a folder', in_dir);
  end
  listing = dir(in_dir);
  names = {};
  for i = 1:numel(listing)
    [~, ~, ext] = fileparts(listing(i).name);
    if ~listing(i).isdir && any(strcmpi(ext, {'.png', '.jpg', '.jpeg', '.bmp', '.tif', '.tiff', '.ppm', '.pgm', '.webp'}))
      names{end + 1} = listing(i).name;
    end
  end
  if isempty(names)
    error('BackdropFolder: no images in %s', in_dir);
  end
  names = natural_sort(names);
  files = cellfun(@(n) fullfile(in_dir, n), names, 'UniformOutput', false);
end

function names = natural_sort(names)
  % Merge sort by natural_less (stable).
  n = numel(names);
  if n < 2
    return;
  end
  half = floor(n / 2);
  a = natural_sort(names(1:half));
  b = natural_sort(names(half + 1:end));
  i = 1;
  j = 1;
  for k = 1:n
    if j > numel(b) || (i <= numel(a) && ~natural_less(b{j}, a{i}))
      names{k} = a{i};
      i = i + 1;
    else
      names{k} = b{j};
      j = j + 1;
    end
  end
end

function less = natural_less(a, b)
  % Characters compare by code; runs of digits facing each other by value
  % (leading zeros aside); a name that is a prefix of the other comes first.
  i = 1;
  j = 1;
  while i <= numel(a) && j <= numel(b)
    if isdigit(a(i)) && isdigit(b(j))
      ie = i;
      while ie <= numel(a) && isdigit(a(ie))
        ie = ie + 1;
      end
      je = j;
      while je <= numel(b) && isdigit(b(je))
        je = je + 1;
      end
      na = regexprep(a(i:ie - 1), '^0+', '');
      nb = regexprep(b(j:je - 1), '^0+', '');
      if numel(na) ~= numel(nb)
        less = numel(na) < numel(nb);
        return;
      end
      if ~strcmp(na, nb)
        less = char_less(na, nb);
        return;
      end
      i = ie;
      j = je;
    else
      if a(i) ~= b(j)
        less = double(a(i)) < double(b(j));
        return;
      end
      i = i + 1;
      j = j + 1;
    end
  end
  less = numel(a) - i < numel(b) - j;
end

function less = char_less(a, b)
  % a before b by character codes; a and b differ and have one length.
  k = find(a ~= b, 1);
  less = double(a(k)) < double(b(k));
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
