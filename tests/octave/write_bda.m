function write_bda(file, value)
  % Stores VALUE in an array file: numeric, logical, char, complex, sparse
  % double, cell, function handle and structs of such (of a struct array,
  % the fields of element 1).
  fid = fopen(file, 'w', 'ieee-le');
  if fid < 0
    error('write_bda: cannot write %s', file);
  end
  fwrite(fid, 'BDA1', 'char');
  write_value(fid, value);
  fclose(fid);
end

function write_value(fid, value)
  names = bda_classes();
  id = find(strcmp(names, class(value))) - 1;
  if isempty(id)
    error('write_bda: class %s is not supported', class(value));
  end
  if issparse(value) && ~isa(value, 'double')
    error('write_bda: sparse %s is not supported', class(value));
  end
  complex = isnumeric(value) && ~isreal(value);
  fwrite(fid, id + 256 * complex + 512 * issparse(value), 'uint32');
  fwrite(fid, ndims(value), 'uint32');
  fwrite(fid, size(value), 'int32');
  if isstruct(value)
    if isempty(value)
      fwrite(fid, 0, 'uint32');
      return;
    end
    fields = fieldnames(value);
    fwrite(fid, numel(fields), 'uint32');
    for i = 1:numel(fields)
      fwrite(fid, numel(fields{i}), 'uint32');
      fwrite(fid, fields{i}, 'char');
      write_value(fid, value(1).(fields{i}));
    end
  elseif iscell(value)
    for i = 1:numel(value)
      write_value(fid, value{i});
    end
  elseif isa(value, 'function_handle')
    % nothing but the class and size
  elseif issparse(value)
    nz = nonzeros(value);
    fwrite(fid, numel(nz), 'uint32');
    fwrite(fid, typecast(nz(:), 'uint8'), 'uint8');
  elseif islogical(value)
    fwrite(fid, uint8(value(:)), 'uint8');
  elseif ischar(value)
    fwrite(fid, uint16(value(:)), 'uint16');
  elseif complex
    fwrite(fid, typecast(real(value(:)), 'uint8'), 'uint8');
    fwrite(fid, typecast(imag(value(:)), 'uint8'), 'uint8');
  elseif ~isempty(value)
    fwrite(fid, typecast(value(:), 'uint8'), 'uint8');
  end
end
