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
field = 'Veltrano: input 1 (model record) field ';
needC = [field 'C must be a real double array of at least 315 elements, got '];
shape = 'Veltrano: input 2 (frame) must be a uint8 array rows x cols x 3, got ';
bad = {rmfield(record, 'Counter'), frame, 'Veltrano: input 1 (model record) has no field Counter'; ...
       record, frame(:, :, 1), [shape 'uint8 7 x 5']; ...
       record, double(frame), [shape 'double 7 x 5 x 3']; ...
       record, single(frame), [shape 'single 7 x 5 x 3']; ...
       record, int16(frame), [shape 'int16 7 x 5 x 3']; ...
       record, frame > 0, [shape 'logical 7 x 5 x 3']; ...
       record, char(frame), [shape 'char 7 x 5 x 3']; ...
       record, @sin, [shape 'function_handle 1 x 1']; ...
       setfield(record, 'NumComp', 1), frame, ...
         [field 'NumComp must be at least 2 after truncation toward zero, and below 2^31, got 1']; ...
       setfield(record, 'C', single(record.C)), frame, [needC 'single 9 x 1 x 35']; ...
       setfield(record, 'C', int32(record.C)), frame, [needC 'int32 9 x 1 x 35']; ...
       setfield(record, 'C', record.C > 0), frame, [needC 'logical 9 x 1 x 35']; ...
       setfield(record, 'C', sparse(zeros(315, 1))), frame, [needC 'sparse double 315 x 1']; ...
       setfield(record, 'C', complex(record.C)), frame, [needC 'complex double 9 x 1 x 35']; ...
       setfield(record, 'C', num2cell(record.C)), frame, [needC 'cell 9 x 1 x 35']; ...
       setfield(record, 'C', struct('a', 1)), frame, [needC 'struct 1 x 1']; ...
       setfield(record, 'C', @sin), frame, [needC 'function_handle 1 x 1']; ...
       setfield(record, 'Den', int64(record.Den)), frame, ...
         [field 'Den must be a real double array of at least 35 elements, got int64 1 x 35']; ...
       setfield(record, 'Noise', [Inf; 9; 16]), frame, [field 'Noise must hold finite values, got inf at element 1']; ...
       setfield(record, 'Noise', [4; NaN; 16]), frame, [field 'Noise must hold finite values, got nan at element 2']; ...
       struct([]), frame, 'Veltrano: input 1 (model record) must be a struct with at least one element, got struct 0 x 0'; ...
       @cos, frame, 'Veltrano: input 1 (model record) must be a struct with at least one element, got function_handle 1 x 1'};
for i = 1:size(bad, 1)
  assert_refused_alike('Veltrano', 3, bad{i, 3}, bad{i, 1}, bad{i, 2});
end
% Beyond 32-bit sizes, in Octave only (array files hold 32-bit sizes).
try
  [o1, o2, o3] = Veltrano(setfield(record, 'C', sparse(1, 1, 1, 3e9, 1)), frame);
  error('a field of 3e9 elements was accepted');
catch err
  assert(strcmp(err.message, [field 'C is too large: sparse double with 3000000000 elements, ' ...
                              'which 32-bit sizes do not reach']), err.message);
end
assert_refused_alike('Veltrano', 3, 'Veltrano: 2 inputs expected (the model record and a uint8 frame), got 1', record);
assert_refused_alike('Veltrano', 4, 'Veltrano: at most 3 outputs, 4 requested', record, frame);
