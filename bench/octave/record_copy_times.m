% t = record_copy_times(s, runs): the seconds of `runs` plain deep copies of
% the struct s, every field's data written once: the floor a plug-in call
% that returns a record of the same size is measured against.
function t = record_copy_times(s, runs)
  names = fieldnames(s);
  t = zeros(1, runs);
  for i = 1:runs
    tic;
    copy = s;
    for f = 1:numel(names)
      copy.(names{f})(1) = copy.(names{f})(1);   % forces Octave to copy the field's data
    end
    t(i) = toc;
    clear copy;
  end
end
