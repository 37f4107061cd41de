% Mirosk per call on a 640 x 480 record and a training clip of 20 frames in
% Octave, beside a plain deep copy of the same record (every field written
% once), measured in the same run.
rows = 480; cols = 640; frames = 20; runs = 5;
record = NewModelRecord(rows, cols);
clip = uint8(128 + 6 * randn(rows, cols, 3, frames));
fitted = Mirosk(record, clip);
t_fit = zeros(1, runs);
for i = 1:runs
  tic;
  fitted = Mirosk(record, clip);
  t_fit(i) = toc;
end
t_copy = record_copy_times(fitted, runs);
printf('Octave: Mirosk per call (%d frames) %.2f ms, record copy %.2f ms (median of %d), ratio %.2f\n', ...
       frames, 1000 * median(t_fit), 1000 * median(t_copy), runs, median(t_fit) / median(t_copy));
