% End to end in Octave, as a user runs it: a record from the record
% builder, Mirosk on the first frames of a synthetic video (the empty
% scene), then Veltrano frame by frame while a square object moves across:
% the background map is high on the static background and low on the object.
rows = 48; cols = 64;
training = 15; following = 30;
[video, object] = SyntheticVideo(rows, cols, training + following, 3, training + 1);

record = NewModelRecord(rows, cols);
record = Mirosk(record, video(:, :, :, 1:training));
assert(record.CurrentFrame == 0);

for t = 1:following
  f = training + t;
  [record, background] = Veltrano(record, video(:, :, :, f));
  mask = object(:, :, f);
  assert(isequal(size(background), [rows cols]));
  assert(any(mask(:)) && any(~mask(:)));
  on_background = mean(background(~mask));
  on_object = mean(background(mask));
  if on_background < 0.95 || on_object > 0.05
    error('frame %d: background responsibility %.3f on the background, %.3f on the object', ...
          f, on_background, on_object);
  end
end
assert(record.CurrentFrame == following);
