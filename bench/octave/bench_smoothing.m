% Quellant per call on a 640 x 480 planar smoothing record with a 5 x 5
% window in Octave, beside a plain deep copy of the same record (every
% field written once), measured in the same run.
rows = 480; cols = 640; N = rows * cols; runs = 9;
planar = struct('Mu', 128 + 6 * randn(N, 3), 'C', 16 * repmat([1 0 0 0 1 0 0 0 1], N, 1), ...
                'Pi', 0.5 + 0.1 * rand(N, 1), 'H', 0.25);
X = randn(rows, cols); Y = randn(rows, cols); W = ones(5, 5) / 25;
smoothed = Quellant(planar, X, Y, W);
t_smooth = zeros(1, runs);
for i = 1:runs
  tic;
  smoothed = Quellant(planar, X, Y, W);
  t_smooth(i) = toc;
end
t_copy = record_copy_times(smoothed, runs);
printf('Octave: Quellant per call %.2f ms, record copy %.2f ms (median of %d), ratio %.2f\n', ...
       1000 * median(t_smooth), 1000 * median(t_copy), runs, median(t_smooth) / median(t_copy));
