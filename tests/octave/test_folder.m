% BackdropFolder in Octave writes the masks that `backdrop run` writes for
% the same folder of images with the same settings and no clean-up.
global BACKDROP_BUILD_DIR
rows = 36; cols = 52;
frames = SyntheticVideo(rows, cols, 30, 5, 11);
work = tempname();
mkdir(work);
in_dir = fullfile(work, 'frames');
mkdir(in_dir);
for t = 1:30
  imwrite(frames(:, :, :, t), fullfile(in_dir, sprintf('frame%d.png', t)));  % frame2 before frame10
end
octave_out = fullfile(work, 'octave');
written = BackdropFolder(in_dir, octave_out, 'Train', 10, 'Epsilon', 0.02, 'Noise', [9; 16; 25], 'Z', 5);
assert(written == 30);

runner_out = fullfile(work, 'runner');
command = sprintf(['"%s" run "%s" -o "%s" --train 10 --epsilon 0.02 --noise 9,16,25 --z 5 ' ...
                   '--no-cleanup --no-smooth --no-shadows --no-preview --no-contact --quiet 2>&1'], ...
                  fullfile(BACKDROP_BUILD_DIR, 'bin', 'backdrop'), in_dir, runner_out);
[status, text] = system(command);
assert(status == 0, text);
foreground = 0;
for t = 1:30
  a = imread(fullfile(octave_out, sprintf('mask%06d.png', t)));
  b = imread(fullfile(runner_out, sprintf('mask%06d.png', t)));
  assert(isequal(a, b), sprintf('mask %d differs', t));
  foreground = foreground + nnz(a);
end
assert(foreground > 500);

try
  BackdropFolder(in_dir, fullfile(work, 'few'), 'Train', 31);
  error('test:none', 'no error for too few images');
catch err
  assert(strcmp(err.message, sprintf('BackdropFolder: %s has 30 images, too few to train on 31', in_dir)), err.message);
end
confirm_recursive_rmdir(false);
rmdir(work, 's');
