function files = BuildBackdrop(outdir)
%BuildBackdrop  Build Veltrano, Mirosk and Quellant as MEX files for this MATLAB.
%   BuildBackdrop() compiles the plug-ins from the Backdrop folder this file
%   is in and writes them to build/matlab there; BuildBackdrop(DIR) writes
%   them to DIR. FILES lists the files made.
%
%   The plug-ins are built with MATLAB's 32-bit compatibility array API
%   (-compatibleArrayDims), so the _700 functions they call are MATLAB's
%   own, against MATLAB's mex.h instead of Backdrop's host declarations, and
%   with MATLAB's LAPACK (-lmwlapack), whose integers are 64-bit (32-bit in
%   32-bit MATLAB). Floating
%   point contraction stays off, as in every Backdrop build.
%
%   Then: addpath(DIR, fullfile(BACKDROP, 'octave')) and call the plug-ins.

root = fileparts(fileparts(mfilename('fullpath')));
if nargin < 1 || isempty(outdir)
  outdir = fullfile(root, 'build', 'matlab');
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

toolkit = {'toolkit/MatesLap.cpp', 'toolkit/Debugging.cpp'};
% name, sources, calls LAPACK
plugins = {
  'Veltrano', [{'update/Veltrano.cpp', 'update/FrameUpdate.cpp', 'update/FrameUpdateAvx2.cpp', ...
                'update/FrameUpdateAvx512.cpp', ...
                'update/PixelInitialisation.cpp', 'update/ModelRecord.cpp', 'host/MexVersion.cpp', ...
                'host/ArgumentCheck.cpp', 'host/CpuDispatch.cpp', 'host/PixelThreads.cpp'}, toolkit], true
  'Mirosk', [{'initialise/Mirosk.cpp', 'initialise/PixelEstimate.cpp', 'initialise/PixelEstimateAvx2.cpp', ...
              'initialise/PixelEstimateAvx512.cpp', ...
              'host/MexVersion.cpp', 'host/ArgumentCheck.cpp', 'host/CpuDispatch.cpp', 'host/PixelThreads.cpp'}, toolkit], true
  'Quellant', {'smoothing/Quellant.cpp', 'smoothing/WindowTables.cpp', 'smoothing/MaskedWindowSum.cpp', ...
               'smoothing/SmoothingPass.cpp', 'smoothing/SmoothingAvx2.cpp', 'smoothing/SmoothingAvx512.cpp', ...
               'host/ArgumentCheck.cpp', 'host/CpuDispatch.cpp', 'host/PixelThreads.cpp'}, false
};
folders = {'host', 'toolkit', 'update', 'initialise', 'smoothing'};
common = [{'-compatibleArrayDims', '-DBACKDROP_HOST_MATLAB=1', '-outdir', outdir}, ...
          strcat('-I', fullfile(root, folders)), compilerOptions(root)];

files = cell(1, size(plugins, 1));
for k = 1:size(plugins, 1)
  [name, sources, lapack] = plugins{k, :};
  args = [common, {'-output', name}, fullfile(root, sources)];
  if lapack
    args = [args, lapackOptions()];
  end
  fprintf('Building %s\n', name);
  mex(args{:});
  files{k} = fullfile(outdir, [name '.' mexext]);
end
end

function options = compilerOptions(root)
% No fused multiply-add, no fast-math; SSE2 doubles on 32-bit x86 (not the
% x87 unit's longer intermediates). On Linux, the exports of every Backdrop
% plug-in: mexFunction and mexVersion, ELF version MEX.
if ispc && usesMicrosoftCompiler()
  options = {'COMPFLAGS=$COMPFLAGS /fp:precise /std:c++17'};
else
  flags = '-std=c++17 -ffp-contract=off -fno-fast-math';
  if strcmp(computer('arch'), 'win32')
    flags = [flags ' -msse2 -mfpmath=sse'];
  end
  options = {['CXXFLAGS=$CXXFLAGS ' flags], 'CXXOPTIMFLAGS=-O2 -DNDEBUG'};
end
if isunix && ~ismac
  map = ['-Wl,--version-script,"' fullfile(root, 'host', 'MexExports.map') '"'];
  options = [options, {['LINKEXPORT=' map], ['LINKEXPORTVER=' map]}];
end
end

function options = lapackOptions()
% MATLAB's LAPACK takes integers of the pointer width: 64-bit, except in the
% 32-bit Windows releases.
options = {'-lmwlapack'};
if ~strcmp(computer('arch'), 'win32')
  options = [{'-DBACKDROP_LAPACK_INT64=1'}, options];
end
end

function yes = usesMicrosoftCompiler()
compiler = mex.getCompilerConfigurations('C++', 'Selected');
yes = ~isempty(compiler) && strncmpi(compiler(1).Manufacturer, 'Microsoft', 9);
end
