% octave/NewModelRecord.m and the runner's record builder give the same
% record: the same fields in the same order, classes, sizes and bits, for
% frames with and without pixels and for settings of every kind.
global BACKDROP_BUILD_DIR
tool = fullfile(BACKDROP_BUILD_DIR, 'tests', 'write_model_record');
work = tempname();
mkdir(work);
cleanup = onCleanup(@() delete(fullfile(work, '*.bda')));
cases = {
  % rows, cols, Epsilon, Noise, Z
  {3, 4, 0.005, [16; 16; 16], 200}
  {1, 1, 0.1, [9; 16; 25], 1e9}
  {5, 2, 1 / 3, [0.1; 2.5; 1e-300], -7.5}
  {0, 6, 0.01, [16; 16; 16], 100}
  {0, 0, 0.01, [16; 16; 16], 100}
};
for i = 1:numel(cases)
  [rows, cols, epsilon, noise, z] = cases{i}{:};
  file = fullfile(work, sprintf('record%d.bda', i));
  % %.17g reads back as the same double.
  [status, text] = system(sprintf('"%s" %d %d %.17g %.17g %.17g %.17g %.17g "%s" 2>&1', tool, rows, cols, ...
                                  epsilon, noise(1), noise(2), noise(3), z, file));
  assert(status == 0, text);
  built = read_bda(file);
  octave_record = NewModelRecord(rows, cols, 'Epsilon', epsilon, 'Noise', noise, 'Z', z);
  what = sprintf('%d x %d', rows, cols);
  assert(isequal(fieldnames(octave_record), fieldnames(built)), [what ': the fields or their order differ']);
  assert_same_bits(octave_record, built, what);
end
