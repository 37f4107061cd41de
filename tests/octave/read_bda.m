function value = read_bda(file)
  % Reads an array file written by the embedded host or by write_bda.
  fid = fopen(file, 'r', 'ieee-le');
  if fid < 0
    error('read_bda: cannot read %s', file);
  end
  magic = fread(fid, 4, 'char=>char')';
  if ~strcmp(magic, 'BDA1')
    fclose(fid);
    error('read_bda: %s is not an array file', file);
  end
  value = read_value(fid);
  fclose(fid);
end

function value = read_value(fid)
  names = bda_classes();
  id = fread(fid, 1, 'uint32');
  nd = fread(fid, 1, 'uint32');
  dims = double(fread(fid, nd, 'int32')');
  cls = names{id + 1};
  if strcmp(cls, 'struct')
    value = struct();
    nfields = fread(fid, 1, 'uint32');
    for i = 1:nfields
      len = fread(fid, 1, 'uint32');
      name = fread(fid, len, 'char=>char')';
      value.(name) = read_value(fid);
    end
    return;
  end
  count = prod(dims);
  if strcmp(cls, 'logical')
    value = reshape(logical(fread(fid, count, 'uint8=>uint8')), dims);
    return;
  end
  bytes = fread(fid, count * numel(typecast(zeros(1, 1, cls), 'uint8')), 'uint8=>uint8');
  if count == 0
    value = zeros(dims, cls);
  else
    value = reshape(typecast(bytes, cls), dims);
  end
end
