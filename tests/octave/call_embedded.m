function varargout = call_embedded(name, nlhs, varargin)
  % Runs plug-in NAME in the embedded host on the given inputs and returns its
  % NLHS outputs, so Octave results can be compared with it bit for bit.
  global BACKDROP_BUILD_DIR
  build_dir = BACKDROP_BUILD_DIR;
  if isempty(build_dir)
    build_dir = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'build');
  end
  tool = fullfile(build_dir, 'bin', 'backdrop-mexcall');
  plugin = fullfile(build_dir, 'plugins', [name '.mexa64']);
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_dir(work));
  command = sprintf('"%s" "%s" %d "%s"', tool, plugin, nlhs, fullfile(work, 'out'));
  for i = 1:numel(varargin)
    file = fullfile(work, sprintf('in%d.bda', i));
    write_bda(file, varargin{i});
    command = [command sprintf(' "%s"', file)];
  end
  [status, text] = system([command ' 2>&1']);
  if status ~= 0
    error('call_embedded:failed', '%s', text);
  end
  varargout = cell(1, nlhs);
  for i = 1:nlhs
    varargout{i} = read_bda(fullfile(work, sprintf('out%d.bda', i)));
  end
end

function remove_dir(work)
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end
