function assert_same_bits(a, b, what)
  % Fails unless A and B have the same class, shape and element bits (NaN
  % payloads and signed zeros included); structs field by field and element
  % by element, cells element by element, complex and sparse arrays by
  % their parts.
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
    for e = 1:numel(a)
      for i = 1:numel(fa)
        assert_same_bits(a(e).(fa{i}), b(e).(fa{i}), sprintf('%s(%d).%s', what, e, fa{i}));
      end
    end
    return;
  end
  if iscell(a)
    for e = 1:numel(a)
      assert_same_bits(a{e}, b{e}, sprintf('%s{%d}', what, e));
    end
    return;
  end
  if isa(a, 'function_handle')
    if ~strcmp(func2str(a), func2str(b))
      error('%s: function %s differs from %s', what, func2str(a), func2str(b));
    end
    return;
  end
  if issparse(a) ~= issparse(b) || (isnumeric(a) && isreal(a) ~= isreal(b))
    error('%s: storage differs (sparse or complex)', what);
  end
  if issparse(a)
    [ia, ja, va] = find(a);
    [ib, jb, vb] = find(b);
    assert_same_bits([ia(:) ja(:)], [ib(:) jb(:)], [what ' (non-zero positions)']);
    assert_same_bits(full(va(:)), full(vb(:)), [what ' (non-zeros)']);
    return;
  end
  if isnumeric(a) && ~isreal(a)
    assert_same_bits(real(a), real(b), [what ' (real part)']);
    assert_same_bits(imag(a), imag(b), [what ' (imaginary part)']);
    return;
  end
  if islogical(a) || ischar(a)
    a = uint16(a);
    b = uint16(b);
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
