function copy = snapshot(value)
  % An independent copy of VALUE: Octave shares the storage of plain copies,
  % so a plug-in that wrote into its input would change those as well.
  file = [tempname() '.bda'];
  write_bda(file, value);
  copy = read_bda(file);
  delete(file);
end
