% Veltrano in Octave: the same outputs, bit for bit, as in the embedded host;
% the input record and frame stay as they were.
rand('state', 11);
rows = 7; cols = 5; N = rows * cols;
record = NewModelRecord(rows, cols, 'Epsilon', 0.05, 'Noise', [4; 9; 16], 'Z', 1e9);
record.Mu = 255 * rand(3, N);
record.MuFore = 255 * rand(3, N);
record.Pi = [0.2 + 0.6 * rand(1, N); 0.2 + 0.6 * rand(1, N)];
record.Counter = floor(4 * rand(1, N));
A = rand(3, 3, N);
for p = 1:N
  S = 30 * A(:, :, p) * A(:, :, p)' + eye(3);
  record.C(:, p) = S(:);
  Sn = S + diag(record.Noise);
  Inv = inv(Sn);
  record.InvC(:, p) = (Inv(:) + reshape(Inv', 9, 1)) / 2;
  record.LogDetC(p) = log(det(Sn));
end
% Fields held in other shapes than the record builder's.
record.Mu = reshape(record.Mu, 3, rows, cols);
record.C = reshape(record.C, 9, 1, N);

frames = uint8(255 * rand(rows, cols, 3, 4));
original = snapshot(record);
alias = record;
frame = frames(:, :, :, 1);
frame_before = snapshot(frame);

current = record;
expected = record;
for t = 1:size(frames, 4)
  [o1, o2, o3] = Veltrano(current, frames(:, :, :, t));
  [e1, e2, e3] = call_embedded('Veltrano', 3, expected, frames(:, :, :, t));
  assert_same_bits(o1, e1, sprintf('frame %d record', t));
  assert_same_bits(o2, e2, sprintf('frame %d background', t));
  assert_same_bits(o3, e3, sprintf('frame %d responsibilities', t));
  assert(isequal(size(o2), [rows cols]) && isequal(size(o3), [rows cols 2]));
  assert(o1.CurrentFrame == t);
  current = o1;
  expected = e1;
end

assert_same_bits(record, original, 'input record after the calls');
assert_same_bits(alias, original, 'a copy of the input record');
assert_same_bits(frame, frame_before, 'input frame');

% One requested output still gives the same record.
only = Veltrano(record, frame);
[full1] = call_embedded('Veltrano', 1, record, frame);
assert_same_bits(only, full1, 'record with one output requested');

% Bad input is refused with a clear message, in both hosts alike.
bad = {rmfield(record, 'Counter'), frame, 'field Counter is missing'; ...
       record, frame(:, :, 1), 'rows x cols x 3 expected'; ...
       setfield(record, 'NumComp', 1), frame, 'NumComp must lie between'};
for i = 1:size(bad, 1)
  try
    Veltrano(bad{i, 1}, bad{i, 2});
    error('bad input %d was accepted', i);
  catch err
    assert(~isempty(strfind(err.message, bad{i, 3})), err.message);
  end
  try
    call_embedded('Veltrano', 3, bad{i, 1}, bad{i, 2});
    error('bad input %d was accepted by the embedded host', i);
  catch err
    assert(~isempty(strfind(err.message, bad{i, 3})), err.message);
  end
end
