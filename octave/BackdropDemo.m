function BackdropDemo(out_dir)
  % BackdropDemo  The main job on built-in data: a synthetic video (static
  % textured background, noise, a moving object) through the background
  % model, frame by frame, with the background maps written as PNG images.
  if nargin < 1
    out_dir = fullfile(pwd, 'demo');
  end
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end
  rows = 120; cols = 160;
  training = 20; frames_total = 60;
  [video, object] = SyntheticVideo(rows, cols, training + frames_total, 7, training + 1);

  % Start the model from the training frames, which show the empty scene.
  record = NewModelRecord(rows, cols, 'Epsilon', 0.02, 'Noise', [9; 9; 9], 'Z', 200);
  record = Mirosk(record, video(:, :, :, 1:training));

  printf('Backdrop demo: %d x %d video, %d frames after %d training frames\n', rows, cols, frames_total, training);
  written = {};
  score = zeros(frames_total, 2);
  for t = 1:frames_total
    frame = video(:, :, :, training + t);
    [record, background] = Veltrano(record, frame);
    mask = object(:, :, training + t);
    score(t, :) = [mean(background(~mask)), mean(background(mask))];
    if mod(t, 15) == 0 || t == frames_total
      picture = [frame, repmat(uint8(255 * background), [1 1 3])];
      file = fullfile(out_dir, sprintf('background_%03d.png', t));
      imwrite(picture, file);
      written{end + 1} = file;
      printf('  frame %3d: background responsibility %.3f on the background, %.3f on the object\n', ...
             t, score(t, 1), score(t, 2));
    end
  end
  printf('Background maps (frame | map, white = background):\n');
  printf('  %s\n', written{:});
end
