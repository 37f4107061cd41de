function record = NewModelRecord(rows, cols, varargin)
  % NewModelRecord  A model record for rows x cols colour frames.
  %   record = NewModelRecord(rows, cols) allocates every field of the model
  %   record (one Gaussian and one uniform component per pixel) with start
  %   values that Veltrano can use at once: mid-grey mean, identity
  %   covariance, equal weights, the uniform box over the whole colour cube.
  %   Mirosk then fits the Gaussians from a training clip. The backdrop
  %   command and the Python package build the same fields, in this order.
  %
  %   Settings as name/value pairs:
  %     'Epsilon' (0.01)        step size of the update
  %     'Noise'   ([16;16;16])  per-channel variance added to the covariance
  %     'Z'       (100)         foreground frames before a pixel restarts
  %
  %   Example:
  %     record = NewModelRecord(240, 320);
  %     record = Mirosk(record, clip);            % clip: uint8 240 x 320 x 3 x T
  %     [record, background, resp] = Veltrano(record, frame);
  if nargin < 2 || ~isscalar(rows) || ~isscalar(cols) || rows < 0 || cols < 0 ...
     || rows ~= fix(rows) || cols ~= fix(cols)
    error('NewModelRecord: rows and cols must be non-negative whole numbers');
  end
  settings = struct('Epsilon', 0.01, 'Noise', [16; 16; 16], 'Z', 100);
  if mod(numel(varargin), 2) ~= 0
    error('NewModelRecord: settings come as name/value pairs');
  end
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name) || ~isfield(settings, name)
      error('NewModelRecord: unknown setting; use Epsilon, Noise or Z');
    end
    settings.(name) = varargin{i + 1};
  end
  if numel(settings.Noise) ~= 3
    error('NewModelRecord: Noise must hold three variances');
  end

  N = rows * cols;
  eye3 = reshape(eye(3), 9, 1);
  record = struct();
  record.NumCompGauss = 1;
  record.NumCompUnif = 1;
  record.NumComp = 2;
  record.Epsilon = settings.Epsilon;
  record.Pi = 0.5 * ones(2, N);
  record.Mu = 128 * ones(3, N);
  record.MuFore = 128 * ones(3, N);
  record.C = repmat(eye3, 1, N);
  record.InvC = repmat(eye3, 1, N);
  record.LogDetC = zeros(1, N);
  record.Min = zeros(3, N);
  record.Max = 255 * ones(3, N);
  record.Den = (1 / 255^3) * ones(1, N);
  record.Counter = zeros(1, N);
  record.Noise = double(settings.Noise(:));
  record.Z = settings.Z;
  record.CurrentFrame = 0;
end
