% Fields of every class travel through each plug-in's deep copy: the output
% holds them as they came in and the caller's record is unchanged, also for
% a field the plug-in writes; the same array given as a field and as a map
% reads as it came in.
rand('state', 31);
rows = 3; cols = 2; N = rows * cols;
extras = struct('Flag', [true false], 'Name', 'model', 'Count', int32([1 -2 3]), ...
                'Single', single([0.5 NaN]), 'Complex', [1+2i; -3i], 'Sparse', sparse([0 2; 0 0]), ...
                'Cell', {{1, 'a', {int8(2)}}}, 'Nested', struct('inner', struct('x', [1 2 3]), 'h', @sin));
names = fieldnames(extras);

model = NewModelRecord(rows, cols, 'Noise', [4; 9; 16]);
smoothing = struct('Mu', 255 * rand(N, 3), 'C', rand(N, 9), 'Pi', rand(N, 1), 'H', 0.8);
for i = 1:numel(names)
  model.(names{i}) = extras.(names{i});
  smoothing.(names{i}) = extras.(names{i});
end
clip = uint8(255 * rand(rows, cols, 3, 4));
frame = clip(:, :, :, 1);
X = rand(rows, cols);
W = rand(3, 3);

calls = {@() Mirosk(model, clip), model, 'Mirosk'; ...
         @() Veltrano(model, frame), model, 'Veltrano'; ...
         @() Quellant(smoothing, X, X, W), smoothing, 'Quellant'};
for c = 1:size(calls, 1)
  [call, input, what] = calls{c, :};
  before = snapshot(input);
  out = call();
  for i = 1:numel(names)
    assert_same_bits(out.(names{i}), before.(names{i}), [what ' output field ' names{i}]);
  end
  assert_same_bits(input, before, [what ' input record']);
end

% A record field of a plug-in's own kind shared with a plain copy: the
% caller's copy keeps its values although the plug-in wrote the field.
alias = model.Mu;
alias_before = snapshot(alias);
near = uint8(repmat(reshape(model.Mu(1:3, 1) + 2, 1, 1, 3), rows, cols));
out = Veltrano(model, near);
assert(~isequal(out.Mu, model.Mu), 'Veltrano moved the means');
assert_same_bits(alias, alias_before, 'a copy of the field Veltrano writes');

% The same array as a record field and as both maps; a struct array uses
% its first element.
smoothing.Pi = X(:);
shared = Quellant(smoothing, reshape(smoothing.Pi, rows, cols), smoothing.Pi, W);
apart = Quellant(smoothing, X, X(:) + 0, W);
assert_same_bits(shared, apart, 'maps shared with a record field');
pair = [smoothing; smoothing];
pair(2).H = 5;
first = Quellant(pair, X, X, W);
assert_same_bits(first(1).Mu, Quellant(smoothing, X, X, W).Mu, 'element 1 of a struct array');
assert_same_bits(first(2), pair(2), 'element 2 passes through');

% A field holding a struct nested 20,000 deep, in element 1 and in the
% elements after it of a 1 x 2000 struct array: no plug-in reads it, so it
% costs nothing and comes back as it went in, however deep it nests.
deep = struct('leaf', 7);
for level = 1:20000
  deep = struct('inner', deep);
end
model.Deep = deep;
smoothing.Deep = deep;
many = repmat(model, 1, 2000);
calls = {@() Mirosk(model, clip), 'Mirosk'; @() Veltrano(model, frame), 'Veltrano'; ...
         @() Quellant(smoothing, X, X, W), 'Quellant'; @() Veltrano(many, frame), 'Veltrano on 1 x 2000'};
for c = 1:size(calls, 1)
  out = calls{c, 1}();
  for e = [1, numel(out)]
    d = out(e).Deep;
    levels = 0;
    while isstruct(d) && isfield(d, 'inner')
      d = d.inner;
      levels = levels + 1;
    end
    assert(levels == 20000 && isequal(d, struct('leaf', 7)), '%s element %d: the deep field came back changed', ...
           calls{c, 2}, e);
  end
end
many_out = Veltrano(many, frame);
assert(isequal(size(many_out), [1 2000]), 'a struct array keeps its shape');
assert_same_bits(many_out(1).Mu, Veltrano(model, frame).Mu, 'element 1 of a 1 x 2000 struct array');
assert_same_bits(many_out(2000).Mu, many(2000).Mu, 'element 2000 passes through');
