function assert_refused_alike(name, nlhs, message, varargin)
  % Plug-in NAME, called with NLHS outputs on the inputs given, refuses them
  % with MESSAGE in Octave and in the embedded host alike (when the inputs
  % can travel there), under an identifier NAME:reason, and leaves every
  % input as it was.
  before = cellfun(@snapshot, varargin, 'UniformOutput', false);
  outputs = cell(1, max(nlhs, 1));
  try
    [outputs{1:nlhs}] = feval(name, varargin{:});
    error('%s accepted the input that should give: %s', name, message);
  catch err
    if ~strcmp(strtrim(err.message), message)
      error('%s in Octave: "%s", expected "%s"', name, strtrim(err.message), message);
    end
    if ~strncmp(err.identifier, [name ':'], numel(name) + 1) || numel(err.identifier) <= numel(name) + 1
      error('%s in Octave: identifier "%s" for "%s"', name, err.identifier, message);
    end
  end
  for i = 1:numel(varargin)
    assert_same_bits(varargin{i}, before{i}, sprintf('%s input %d after the refusal', name, i));
  end
  if ~travels(varargin)
    return;
  end
  try
    call_embedded(name, nlhs, varargin{:});
    error('the embedded host accepted the input that should give: %s', message);
  catch err
    if ~strcmp(strtrim(err.message), message)
      error('%s in the embedded host: "%s", expected "%s"', name, strtrim(err.message), message);
    end
  end
end

function ok = travels(values)
  % Whether array files can hold every input (sparse arrays other than
  % double cannot).
  ok = true;
  for i = 1:numel(values)
    v = values{i};
    if issparse(v) && ~isa(v, 'double')
      ok = false;
    elseif isstruct(v) && ~isempty(v)
      ok = ok && travels(struct2cell(v(1)));
    elseif iscell(v)
      ok = ok && travels(v(:)');
    end
  end
end
