function run_octave_test(script, build_dir)
  % Runs one test script; exits non-zero with the error's message on failure.
  global BACKDROP_BUILD_DIR
  BACKDROP_BUILD_DIR = build_dir;
  try
    evalin('base', script);
  catch err
    fprintf(2, 'FAIL %s: %s\n', script, err.message);
    for i = 1:numel(err.stack)
      fprintf(2, '  at %s line %d\n', err.stack(i).name, err.stack(i).line);
    end
    exit(1);
  end
  printf('PASS %s\n', script);
end
