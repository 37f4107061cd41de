% Mirosk, and Veltrano's restart of a pixel's Gaussian, in Octave: the same
% outputs, bit for bit, as in the embedded host; the inputs stay as they were.
rand('state', 5);
rows = 4; cols = 3; N = rows * cols;

% Records for other component counts: fields sized for G Gaussian and U
% uniform components, K weights, holding values Mirosk must not depend on.
function record = sized_record(rows, cols, G, U, K)
  N = rows * cols;
  record = NewModelRecord(rows, cols, 'Z', 3);
  record.NumCompGauss = G;
  record.NumCompUnif = U;
  record.NumComp = K;
  record.Pi = -rand(floor(K), N);
  record.Mu = -rand(3 * floor(G), N);
  record.C = -rand(9 * floor(G), N);
  record.InvC = -rand(9 * floor(G), N);
  record.LogDetC = -rand(floor(G), N);
  record.Min = -rand(3 * floor(U), N);
  record.Max = -rand(3 * floor(U), N);
  record.Den = -rand(floor(U), N);
  record.CurrentFrame = 41;
end

clip = uint8(255 * rand(rows, cols, 3, 6));
constant = repmat(uint8(reshape([40 140 240], 1, 1, 3)), [rows cols 1 4]);
two = zeros(rows, cols, 3, 2, 'uint8');
two(:, :, 1, 2) = 2;
cases = {sized_record(rows, cols, 1, 1, 2), clip, 'K = 2'; ...
         sized_record(rows, cols, 1, 1, 2.9), clip, 'NumComp 2.9'; ...
         sized_record(rows, cols, 2, 1, 3), clip, 'G = 2'; ...
         sized_record(rows, cols, 0, 1, 1), clip, 'G = 0'; ...
         sized_record(rows, cols, 1, 0, 1), clip, 'U = 0'; ...
         sized_record(rows, cols, 1, 1, 4), clip, 'K above G + U'; ...
         sized_record(rows, cols, 1, 1, 2), constant, 'constant pixels'; ...
         sized_record(rows, cols, 1, 1, 2), two, 'two frames'; ...
         sized_record(rows, cols, 1, 1, 2), clip(:, :, :, 3), 'one frame, rows x cols x 3'};
for i = 1:size(cases, 1)
  [record, video, what] = cases{i, :};
  original = snapshot(record);
  video_before = snapshot(video);
  out = Mirosk(record, video);
  expected = call_embedded('Mirosk', 1, record, video);
  assert_same_bits(out, expected, what);
  assert_same_bits(record, original, [what ': input record']);
  assert_same_bits(video, video_before, [what ': input clip']);
  assert(out.CurrentFrame == 0, what);
  for name = {'Epsilon', 'MuFore', 'Counter', 'Noise', 'Z'}
    assert_same_bits(out.(name{1}), record.(name{1}), [what ': ' name{1}]);
  end
end

% The values the cases stand for.
out = Mirosk(cases{1, 1}, clip);
assert(all(out.Pi(:) == 0.5) && all(out.Min(:) == 0) && all(out.Max(:) == 255));
assert(all(out.Den(:) == 1 / 16581375));
out = Mirosk(cases{2, 1}, clip);
assert(all(out.Pi(:) == 0.5), 'NumComp 2.9 is used as 2');
out = Mirosk(cases{3, 1}, clip);
assert(isequal(out.Mu(1:3, :), out.Mu(4:6, :)) && isequal(out.C(1:9, :), out.C(10:18, :)));
assert(isequal(out.InvC(1:9, :), out.InvC(10:18, :)) && isequal(out.LogDetC(1, :), out.LogDetC(2, :)));
out = Mirosk(cases{4, 1}, clip);
for name = {'Mu', 'C', 'InvC', 'LogDetC'}
  assert_same_bits(out.(name{1}), cases{4, 1}.(name{1}), ['G = 0: ' name{1}]);
end
out = Mirosk(cases{5, 1}, clip);
for name = {'Min', 'Max', 'Den'}
  assert_same_bits(out.(name{1}), cases{5, 1}.(name{1}), ['U = 0: ' name{1}]);
end
out = Mirosk(cases{6, 1}, clip);
assert(all(all(out.Pi(1:2, :) == 0.25)));
assert_same_bits(out.Pi(3:4, :), cases{6, 1}.Pi(3:4, :), 'K above G + U: extra weights');
out = Mirosk(cases{7, 1}, constant);
assert(isequal(out.Mu, repmat([40; 140; 240], 1, N)) && isequal(out.C, repmat(reshape(eye(3), 9, 1), 1, N)));
assert(max(abs(out.LogDetC)) < 1e-15);
out = Mirosk(cases{8, 1}, two);
assert(isequal(out.C(:, 1), reshape(diag([2 1 1]), 9, 1)));
assert(abs(out.LogDetC(1) - log(2)) < 1e-15 && max(abs(out.InvC(:, 1) - reshape(diag([0.5 1 1]), 9, 1))) < 1e-15);

% A clip without frames, or of another shape or class, and a record Mirosk
% would misread, are refused alike in both hosts.
record = cases{1, 1};
shape = 'Mirosk: input 2 (clip) must be a uint8 array rows x cols x 3 x frames, got ';
field = 'Mirosk: input 1 (model record) field ';
count = ' after truncation toward zero, and below 2^31, got ';
bad = {record, clip(:, :, :, []), 'Mirosk: input 2 (clip) must hold at least one frame, got uint8 4 x 3 x 3 x 0'; ...
       record, clip(:, :, 1:2, :), [shape 'uint8 4 x 3 x 2 x 6']; ...
       record, clip(:, :, 1, 1), [shape 'uint8 4 x 3']; ...
       record, double(clip), [shape 'double 4 x 3 x 3 x 6']; ...
       record, @sin, [shape 'function_handle 1 x 1']; ...
       setfield(record, 'NumComp', 1), clip, [field 'NumComp must be at least 1 and NumCompGauss + NumCompUnif = 2' count '1']; ...
       setfield(record, 'C', single(record.C)), clip, [field 'C must be a real double array of at least 108 elements, got single 9 x 12']; ...
       setfield(record, 'Pi', sparse(record.Pi)), clip, [field 'Pi must be a real double array of at least 24 elements, got sparse double 2 x 12']; ...
       setfield(record, 'Mu', {1}), clip, [field 'Mu must be a real double array of at least 36 elements, got cell 1 x 1']; ...
       setfield(record, 'NumComp', int8(2)), clip, [field 'NumComp must be a real double array of at least 1 element, got int8 1 x 1']; ...
       struct('Mu', {}), clip, 'Mirosk: input 1 (model record) must be a struct with at least one element, got struct 0 x 0'};
for i = 1:size(bad, 1)
  assert_refused_alike('Mirosk', 1, bad{i, 3}, bad{i, 1}, bad{i, 2});
end
assert_refused_alike('Mirosk', 2, 'Mirosk: at most 1 output, 2 requested', record, clip);
% NumCompUnif -0.5 truncates to 0: accepted, the uniform fields stay.
out = Mirosk(setfield(record, 'NumCompUnif', -0.5), clip);
assert_same_bits(out.Den, record.Den, 'NumCompUnif -0.5 leaves Den');

% Restarts over a sequence of frames: every pixel starts with its Gaussian
% at one colour and its foreground colour at another, and is shown the
% foreground colour. Z decides the frame on which the Gaussian restarts
% there, so that colour turns into background.
back = [10; 11; 12];
fore = [200; 199; 198];
frame = repmat(uint8(reshape(fore, 1, 1, 3)), [rows cols 1]);
first_restart = [0 2; 0.5 2; 2.9 4; -0.5 2; -1 1];
for i = 1:size(first_restart, 1)
  Z = first_restart(i, 1);
  record = NewModelRecord(rows, cols, 'Z', Z, 'Noise', [4; 9; 16]);
  record.Mu = repmat(back, 1, N);
  record.MuFore = repmat(fore, 1, N);
  record.C = repmat(reshape(2 * eye(3), 9, 1), 1, N);
  record.InvC = repmat(reshape(inv(2 * eye(3) + diag(record.Noise)), 9, 1), 1, N);
  record.LogDetC = log(det(2 * eye(3) + diag(record.Noise))) * ones(1, N);
  current = record;
  expected = record;
  for t = 1:5
    before = snapshot(current);
    [o1, o2, o3] = Veltrano(current, frame);
    [e1, e2, e3] = call_embedded('Veltrano', 3, expected, frame);
    what = sprintf('Z %g, frame %d', Z, t);
    assert_same_bits(o1, e1, [what ' record']);
    assert_same_bits(o2, e2, [what ' background']);
    assert_same_bits(o3, e3, [what ' responsibilities']);
    assert_same_bits(current, before, [what ' input record']);
    if t < first_restart(i, 2)
      assert(all(o2(:) < 1e-6), [what ': foreground before the restart']);
    elseif t == first_restart(i, 2)
      assert(all(o2(:) > 0.99), [what ': restarted at the foreground colour']);
    end
    current = o1;
    expected = e1;
  end
end
