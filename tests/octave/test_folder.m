% BackdropFolder in Octave writes the masks that `backdrop run` writes for
% the same folder of images with the same settings and no clean-up: with
% explicit settings, with the defaults on a short folder, with names in
% any order, and through the loop its help shows.
global BACKDROP_BUILD_DIR
rows = 36; cols = 52;
% The first frame is a little brighter than the rest, as the key frame that
% opens a compressed video may be: judged by Mirosk's record alone it would
% be foreground in parts (5 % of it) where the command's first mask is clean.
frames = SyntheticVideo(rows, cols, 40, 5, 31);
frames(:, :, :, 1) = frames(:, :, :, 1) + 10;
work = tempname();
mkdir(work);
in_dir = fullfile(work, 'frames');
mkdir(in_dir);
for t = 1:40
  imwrite(frames(:, :, :, t), fullfile(in_dir, sprintf('frame%d.png', t)));  % frame2 before frame10
end
octave_out = fullfile(work, 'octave');
written = BackdropFolder(in_dir, octave_out, 'Train', 30, 'Epsilon', 0.02, 'Noise', [9; 16; 25], 'Z', 5);
assert(written == 40);

runner_out = fullfile(work, 'runner');
command = sprintf(['"%s" run "%s" -o "%s" --train 30 --epsilon 0.02 --noise 9,16,25 --z 5 ' ...
                   '--no-cleanup --no-smooth --no-shadows --no-ghosts --no-preview --no-contact --quiet 2>&1'], ...
                  fullfile(BACKDROP_BUILD_DIR, 'bin', 'backdrop'), in_dir, runner_out);
[status, text] = system(command);
assert(status == 0, text);
assert(nnz(imread(fullfile(octave_out, 'mask000001.png'))) == 0);
foreground = 0;
for t = 1:40
  a = imread(fullfile(octave_out, sprintf('mask%06d.png', t)));
  b = imread(fullfile(runner_out, sprintf('mask%06d.png', t)));
  assert(isequal(a, b), sprintf('mask %d differs', t));
  foreground = foreground + nnz(a);
end
assert(foreground > 500);

try
  BackdropFolder(in_dir, fullfile(work, 'few'), 'Train', 41);
  error('test:none', 'no error for too few images');
catch err
  assert(strcmp(err.message, sprintf('BackdropFolder: %s has 40 frames, too few to train on 41 (lower Train)', ...
                                     in_dir)), err.message);
end

% 13 images with awkward names, with the defaults: both train on half the
% folder (6 images) and take the images in one order. Frame t of the video
% goes to the t-th name of the command's order, so a different order gives
% different masks.
order = {'b.png', 'f1.png', 'f2.png', 'f3 copy.png', 'f007.png', 'f9.png', 'f10.png', 'f11.png', ...
         'f12.bmp', 'f20a.png', 'f20b.png', 'f100.png', 'scene.tif'};
awkward = fullfile(work, 'awkward');
mkdir(awkward);
frames = SyntheticVideo(rows, cols, 13, 3, 7);
for t = [13 5 1 9 2 12 3 8 4 11 6 10 7]   % written in no particular order
  imwrite(frames(:, :, :, t), fullfile(awkward, order{t}));
end
listed = BackdropFolder(awkward);
assert(isequal(listed, cellfun(@(n) fullfile(awkward, n), order, 'UniformOutput', false)), strjoin(listed, ', '));
printed = evalc('BackdropFolder(awkward, fullfile(work, ''awkward-octave''));');
assert(~isempty(strfind(printed, sprintf('%s: 13 frames (%d x %d, trained on 6)', awkward, cols, rows))), printed);
command = sprintf('"%s" run "%s" -o "%s" --no-cleanup --no-shadows --no-ghosts --no-preview --no-contact 2>&1', ...
                  fullfile(BACKDROP_BUILD_DIR, 'bin', 'backdrop'), awkward, fullfile(work, 'awkward-runner'));
[status, text] = system(command);
assert(status == 0, text);
assert(~isempty(strfind(text, sprintf('%s: 13 frames (%d x %d, trained on 6)', awkward, cols, rows))), text);
foreground = 0;
for t = 1:13
  a = imread(fullfile(work, 'awkward-octave', sprintf('mask%06d.png', t)));
  b = imread(fullfile(work, 'awkward-runner', sprintf('mask%06d.png', t)));
  assert(isequal(a, b), sprintf('mask %d (%s) differs', t, order{t}));
  foreground = foreground + nnz(a);
end
assert(foreground > 100);

% The loop of the help text, run as written, gives the same masks.
help_text = help('BackdropFolder');
loop = regexp(help_text, 'The loop it runs, to write in your own script:\n(.*)$', 'tokens', 'once'){1};
loop = regexprep(loop, '(^|\n)\s*%?', '$1');   % the help's comment signs and indentation
in_dir = awkward;
out_dir = fullfile(work, 'awkward-help');
mkdir(out_dir);
eval(loop);
for t = 1:13
  a = imread(fullfile(out_dir, sprintf('mask%06d.png', t)));
  b = imread(fullfile(work, 'awkward-runner', sprintf('mask%06d.png', t)));
  assert(isequal(a, b), sprintf('help loop: mask %d differs', t));
end

% The output folder: the command's rules. A folder holding any of the
% command's results is refused by both; other files are not results.
backdrop = fullfile(BACKDROP_BUILD_DIR, 'bin', 'backdrop');
cases = {'mask000001.png', true; 'bin000003.png', true; 'bg000002.png', true; 'metrics.json', true;
         'results.csv', true; 'curves.json', true; 'report.html', true; 'preview.mp4', true; 'preview.avi', true;
         'contact.png', true; 'notes.txt', false; 'mask1.png', false; 'mask0000001.png', false; 'frame.png', false};
for i = 1:size(cases, 1)
  [name, holds] = cases{i, :};
  for who = {'octave', 'command'}
    folder = fullfile(work, sprintf('seeded-%d-%s', i, who{1}));
    mkdir(folder);
    fclose(fopen(fullfile(folder, name), 'w'));
    if strcmp(who{1}, 'octave')
      try
        BackdropFolder(awkward, folder);
        refused = false;
      catch err
        refused = true;
        expected = sprintf('BackdropFolder: output folder %s already holds results (%s); use ''Force'', true to overwrite them', folder, name);
        assert(strcmp(err.message, expected), err.message);
      end
    else
      [status, text] = system(sprintf('"%s" run "%s" -o "%s" --no-preview --no-contact --quiet 2>&1', backdrop, awkward, folder));
      refused = status ~= 0;
      assert(~refused || ~isempty(strfind(text, 'already holds results')), text);
    end
    assert(refused == holds, sprintf('%s: %s in the output folder', who{1}, name));
  end
end

% 'Force', true (any case) removes the earlier results and nothing else.
forced = fullfile(work, 'awkward-runner');
fclose(fopen(fullfile(forced, 'notes.txt'), 'w'));
assert(exist(fullfile(forced, 'report.html'), 'file') == 2);
BackdropFolder(awkward, forced, 'force', true);
assert(exist(fullfile(forced, 'notes.txt'), 'file') == 2);
assert(exist(fullfile(forced, 'report.html'), 'file') == 0);
for t = 1:13
  assert(isequal(imread(fullfile(forced, sprintf('mask%06d.png', t))), ...
                 imread(fullfile(work, 'awkward-octave', sprintf('mask%06d.png', t)))));
end
bad = {{'Force', 'yes'}, 'BackdropFolder: Force must be true or false'; ...
       {'Forse', true}, 'BackdropFolder: unknown setting; use Train, Epsilon, Noise, Z, Threshold or Force'};
for i = 1:size(bad, 1)
  try
    BackdropFolder(awkward, fullfile(work, 'bad'), bad{i, 1}{:});
    error('test:none', 'no error for %s', bad{i, 2});
  catch err
    assert(strcmp(err.message, bad{i, 2}), err.message);
  end
end
try
  BackdropFolder(awkward, awkward);
  error('test:none', 'no error for the input folder as output');
catch err
  assert(~isempty(strfind(err.message, 'is the input folder')), err.message);
end

% From any folder: a fresh Octave whose path names the two folders by their
% full names, working in a folder of its own with relative names.
elsewhere = fullfile(work, 'elsewhere');
mkdir(elsewhere);
copyfile(awkward, fullfile(elsewhere, 'frames'));
source = fileparts(fileparts(which('BackdropFolder')));
script = sprintf(['addpath(''%s'', ''%s''); cd(''%s''); n = BackdropFolder(''frames'', ''masks''); ' ...
                  'printf(''written %%d\\n'', n);'], fullfile(BACKDROP_BUILD_DIR, 'octave'), fullfile(source, 'octave'), elsewhere);
[status, text] = system(sprintf('cd / && octave-cli --no-gui --norc --quiet --no-history --eval "%s" 2>&1', script));
assert(~isempty(strfind(text, 'written 13')), text);
for t = 1:13
  assert(isequal(imread(fullfile(elsewhere, 'masks', sprintf('mask%06d.png', t))), ...
                 imread(fullfile(work, 'awkward-octave', sprintf('mask%06d.png', t)))));
end
confirm_recursive_rmdir(false);
rmdir(work, 's');
