% matlab/BuildBackdrop.m, run with a mex that records its calls: one call
% per plug-in, each with the 32-bit compatibility API, MATLAB's mex.h
% (BACKDROP_HOST_MATLAB) and contraction off; MATLAB's 64-bit LAPACK for
% Veltrano and Mirosk only; sources that exist and cover the plug-in folders.
global BACKDROP_MEX_CALLS BACKDROP_BUILD_DIR
BACKDROP_MEX_CALLS = {};
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
addpath(fullfile(root, 'matlab'));
warning('off', 'Octave:shadowed-function');
addpath(fullfile(here, 'mex-recorder'));
restore = onCleanup(@() rmpath(fullfile(here, 'mex-recorder')));
outdir = fullfile(BACKDROP_BUILD_DIR, 'matlab-recorded');
evalc('files = BuildBackdrop(outdir);');

names = {'Veltrano', 'Mirosk', 'Quellant'};
lapack = [true, true, false];
assert(numel(BACKDROP_MEX_CALLS) == 3, 'one mex call per plug-in');
compiled = {};
for k = 1:3
  args = BACKDROP_MEX_CALLS{k};
  has = @(a) any(strcmp(args, a));
  at = find(strcmp(args, '-output'));
  assert(numel(at) == 1 && strcmp(args{at + 1}, names{k}), 'call %d builds %s', k, names{k});
  at = find(strcmp(args, '-outdir'));
  assert(numel(at) == 1 && strcmp(args{at + 1}, outdir), '%s: output folder', names{k});
  assert(strcmp(files{k}, fullfile(outdir, [names{k} '.' mexext])), '%s: returned file', names{k});
  assert(has('-compatibleArrayDims'), '%s: 32-bit compatibility API', names{k});
  assert(has('-DBACKDROP_HOST_MATLAB=1'), '%s: the host''s own mex.h', names{k});
  assert(any(cellfun(@(a) ~isempty(regexp(a, '^CXXFLAGS=.*-ffp-contract=off', 'once')), args)), ...
         '%s: contraction off', names{k});
  assert(has('-lmwlapack') == lapack(k) && has('-DBACKDROP_LAPACK_INT64=1') == lapack(k), ...
         '%s: MATLAB''s 64-bit LAPACK exactly when it calls LAPACK', names{k});
  if isunix() && ~ismac()
    assert(any(strncmp(args, 'LINKEXPORT=', 11) & ~cellfun(@isempty, strfind(args, 'MexExports.map'))), ...
           '%s: the exports of every Backdrop plug-in', names{k});
  end
  sources = args(~cellfun(@isempty, regexp(args, '\.cpp$')));
  for s = 1:numel(sources)
    assert(exist(sources{s}, 'file') == 2, '%s: %s does not exist', names{k}, sources{s});
  end
  toolkit = ~cellfun(@isempty, strfind(sources, [filesep 'toolkit' filesep]));
  assert(any(toolkit) == lapack(k), '%s: the matrix toolkit compiled in exactly when it calls LAPACK', names{k});
  compiled = [compiled, sources];
end

% Every source file of the plug-in folders goes into some plug-in.
for folder = {'toolkit', 'update', 'initialise', 'smoothing'}
  listing = dir(fullfile(root, folder{1}, '*.cpp'));
  for f = 1:numel(listing)
    file = fullfile(root, folder{1}, listing(f).name);
    assert(any(strcmp(compiled, file)), '%s is compiled into no plug-in', file);
  end
end
