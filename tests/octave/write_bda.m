function write_bda(file, value)
  % Stores VALUE (numeric, logical or 1 x 1 struct of such) in an array file.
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
  if isempty(id) || any(strcmp(class(value), {'cell', 'char'}))
    error('write_bda: class %s is not supported', class(value));
  end
  fwrite(fid, id, 'uint32');
  fwrite(fid, ndims(value), 'uint32');
  fwrite(fid, size(value), 'int32');
  if isstruct(value)
    if numel(value) ~= 1
      error('write_bda: only 1 x 1 structs are supported');
    end
    fields = fieldnames(value);
    fwrite(fid, numel(fields), 'uint32');
    for i = 1:numel(fields)
      fwrite(fid, numel(fields{i}), 'uint32');
      fwrite(fid, fields{i}, 'char');
      write_value(fid, value.(fields{i}));
    end
  elseif islogical(value)
    fwrite(fid, uint8(value(:)), 'uint8');
  elseif ~isempty(value)
    if ~isreal(value)
      error('write_bda: complex values are not supported');
    end
    fwrite(fid, typecast(value(:), 'uint8'), 'uint8');
  end
end
