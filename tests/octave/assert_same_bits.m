function assert_same_bits(a, b, what)
  % Fails unless A and B have the same class, shape and element bits (NaN
  % payloads and signed zeros included); structs field by field.
  if nargin < 3
    what = 'value';
  end
  if ~strcmp(class(a), class(b))
    error('%s: class %s differs from %s', what, class(a), class(b));
  end
  if ~isequal(size(a), size(b))
    error('%s: size [%s] differs from [%s]', what, num2str(size(a)), num2str(size(b)));
  end
  if isstruct(a)
    fa = fieldnames(a);
    fb = fieldnames(b);
    if ~isequal(sort(fa), sort(fb))
      error('%s: the fields differ', what);
    end
    for i = 1:numel(fa)
      assert_same_bits(a.(fa{i}), b.(fa{i}), [what '.' fa{i}]);
    end
    return;
  end
  if islogical(a) || ischar(a)
    a = uint8(a);
    b = uint8(b);
  end
  if isempty(a)
    return;
  end
  ba = typecast(a(:), 'uint8');
  bb = typecast(b(:), 'uint8');
  if ~isequal(ba, bb)
    width = numel(ba) / numel(a);
    first = floor((find(ba ~= bb, 1) - 1) / width) + 1;
    error('%s: element %d differs (%.17g vs %.17g)', what, first, double(a(first)), double(b(first)));
  end
end
