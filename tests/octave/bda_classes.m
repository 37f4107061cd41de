function names = bda_classes()
  % Class names by the host's class id (index = id + 1) in array files.
  names = {'', 'cell', 'struct', 'logical', 'char', 'void', 'double', 'single', ...
           'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64'};
end
