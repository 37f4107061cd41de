% Quellant in Octave: the same smoothed record, bit for bit, as in the
% embedded host; the inputs stay as they were; bad input is refused alike.
rand('state', 21);
rows = 9; cols = 7; N = rows * cols;
record.Mu = 255 * rand(N, 3);
record.C = 20 * rand(N, 9) - 10;
record.Pi = rand(N, 1);
record.H = 1.5;
record.Label = [1 2; 3 4];
X = 2 * rand(rows, cols) - 1;
Y = 2 * rand(rows, cols) - 1;
W3 = rand(3, 3);
W4 = rand(4, 4);

% Planes held in other shapes, with elements beyond them.
spare = record;
spare.Mu = [record.Mu(:)' 7 8];
spare.C = [record.C(:); -1];
spare.H = [-2.5 4];

original = snapshot(record);
alias = record;
X_before = snapshot(X);
W_before = snapshot(W3);

cases = {record, X, Y, W3, 'odd window'; ...
         record, X, Y, W4, 'even window'; ...
         record, X, Y, zeros(0, 0), 'empty window'; ...
         record, zeros(rows, cols), zeros(1, N), W3, 'zero maps'; ...
         setfield(record, 'H', -1.5), 100 * X, Y(:), W3 - 0.2, 'negative window elements'; ...
         spare, X, Y, W3, 'spare elements'};
for i = 1:size(cases, 1)
  [r, x, y, w, what] = cases{i, :};
  out = Quellant(r, x, y, w);
  expected = call_embedded('Quellant', 1, r, x, y, w);
  assert_same_bits(out, expected, what);
  assert_same_bits(out.H, r.H, [what ': H']);
  assert_same_bits(out.Label, r.Label, [what ': Label']);
end
out = Quellant(record, X, Y, W3);
assert(max(abs(out.Mu(:) - record.Mu(:))) > 1, 'the record is smoothed');
out = Quellant(spare, X, Y, W3);
assert_same_bits(out.Mu(3 * N + 1:end), [7 8], 'Mu beyond its planes');
assert_same_bits(out.C(9 * N + 1:end), -1, 'C beyond its planes');
out = Quellant(record, X, Y, zeros(0, 0));
assert_same_bits(out.C(:, [1 2 3 5 6 9]), record.C(:, [1 2 3 5 6 9]), 'empty window keeps C');
assert_same_bits(out.C(:, [4 7 8]), record.C(:, [2 3 6]), 'mirrored planes of C');

assert_same_bits(record, original, 'input record after the calls');
assert_same_bits(alias, original, 'a copy of the input record');
assert_same_bits(X, X_before, 'map X');
assert_same_bits(W3, W_before, 'weight window');

% Bad input is refused with a clear message, in both hosts alike.
bad = {{rmfield(record, 'H'), X, Y, W3}, 'smoothing record: field H is missing'; ...
       {setfield(record, 'Pi', 1), X, Y, W3}, 'field Pi has 1 elements, 63 needed'; ...
       {record, X, Y(1:end - 1), W3}, 'map Y has 62 elements, 63 needed'; ...
       {record, X, Y, rand(3, 2)}, 'weight window has 6 elements, 9 needed'; ...
       {record, X, Y}, 'four inputs expected'};
for i = 1:size(bad, 1)
  args = bad{i, 1};
  try
    Quellant(args{:});
    error('bad input %d was accepted', i);
  catch err
    assert(~isempty(strfind(err.message, bad{i, 2})), err.message);
  end
  try
    call_embedded('Quellant', 1, args{:});
    error('bad input %d was accepted by the embedded host', i);
  catch err
    assert(~isempty(strfind(err.message, bad{i, 2})), err.message);
  end
end
assert_same_bits(record, original, 'input record after the refused calls');
