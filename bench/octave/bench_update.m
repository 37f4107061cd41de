% Veltrano per frame on a 640 x 480 record in Octave, fed back as a video
% loop runs it, beside a plain deep copy of the same record (every field
% written once), measured in the same run.
rows = 480; cols = 640; runs = 9;
record = NewModelRecord(rows, cols, 'Z', 1e9);
frame = uint8(128 + 6 * randn(rows, cols, 3));
record = Veltrano(record, frame);
t_update = zeros(1, runs);
for i = 1:runs
  tic;
  [record, background, resp] = Veltrano(record, frame);
  t_update(i) = toc;
end
t_copy = record_copy_times(record, runs);
printf('Octave: Veltrano per frame %.2f ms, record copy %.2f ms (median of %d), ratio %.2f\n', ...
       1000 * median(t_update), 1000 * median(t_copy), runs, median(t_update) / median(t_copy));
