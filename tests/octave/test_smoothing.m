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
field = 'Quellant: input 1 (smoothing record) field ';
window = 'Quellant: input 4 (weight window) must be a ';
bad = {{rmfield(record, 'H'), X, Y, W3}, 'Quellant: input 1 (smoothing record) has no field H'; ...
       {setfield(record, 'Pi', 1), X, Y, W3}, [field 'Pi must be a real double array of at least 63 elements, got double 1 x 1']; ...
       {setfield(record, 'Mu', single(record.Mu)), X, Y, W3}, [field 'Mu must be a real double array of at least 189 elements, got single 63 x 3']; ...
       {setfield(record, 'C', sparse(record.C)), X, Y, W3}, [field 'C must be a real double array of at least 567 elements, got sparse double 63 x 9']; ...
       {setfield(record, 'H', 0), X, Y, W3}, [field 'H must be finite with -1/(2 H^2) finite and non-zero, got 0']; ...
       {setfield(record, 'H', NaN), X, Y, W3}, [field 'H must be finite with -1/(2 H^2) finite and non-zero, got nan']; ...
       {setfield(record, 'H', @sin), X, Y, W3}, [field 'H must be a real double array of at least 1 element, got function_handle 1 x 1']; ...
       {record, X, Y(1:end - 1), W3}, 'Quellant: input 3 (map Y) must be a real double array of at least 63 elements, got double 1 x 62'; ...
       {record, single(X), Y, W3}, 'Quellant: input 2 (map X) must be a real double matrix, got single 9 x 7'; ...
       {record, @sin, Y, W3}, 'Quellant: input 2 (map X) must be a real double matrix, got function_handle 1 x 1'; ...
       {record, X, uint8(Y), W3}, 'Quellant: input 3 (map Y) must be a real double array of at least 63 elements, got uint8 9 x 7'; ...
       {record, X, Y, rand(3, 2)}, [window 'square real double matrix, got double 3 x 2']; ...
       {record, X, Y, rand(3, 5)}, [window 'square real double matrix, got double 3 x 5']; ...
       {record, X, Y, rand(3, 3, 2)}, [window 'real double matrix, got double 3 x 3 x 2']; ...
       {record, X, Y, int32(W3)}, [window 'real double matrix, got int32 3 x 3']; ...
       {record, X, Y, sparse(1, 1, 1, 1e5, 1e5)}, ['Quellant: input 4 (weight window) is too large: sparse double with 10000000000 elements, which 32-bit sizes do not reach']; ...
       {struct('H', {}), X, Y, W3}, 'Quellant: input 1 (smoothing record) must be a struct with at least one element, got struct 0 x 0'; ...
       {record, X, Y}, 'Quellant: 4 inputs expected (the smoothing record, maps X and Y, the weight window), got 3'};
for i = 1:size(bad, 1)
  assert_refused_alike('Quellant', 1, bad{i, 2}, bad{i, 1}{:});
end
% Beyond 32-bit sizes, in Octave only (array files hold 32-bit sizes).
try
  Quellant(record, X, sparse(1, 1, 1, 3e9, 1), W3);
  error('a map of 3e9 elements was accepted');
catch err
  assert(strcmp(err.message, ['Quellant: input 3 (map Y) is too large: sparse double with 3000000000 elements, ' ...
                              'which 32-bit sizes do not reach']), err.message);
end
assert_same_bits(record, original, 'input record after the refused calls');
