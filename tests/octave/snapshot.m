function copy = snapshot(value)
  % An independent copy of VALUE, of any class: Octave shares the storage of
  % plain copies, so a plug-in that wrote into its input would change those
  % as well. Octave's binary files keep every element's bits.
  file = [tempname() '.bin'];
  save('-binary', file, 'value');
  loaded = load(file);
  delete(file);
  copy = loaded.value;
end
