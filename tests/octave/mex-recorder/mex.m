function mex(varargin)
  % Stands in for the host's mex command: records each call's arguments.
  global BACKDROP_MEX_CALLS
  BACKDROP_MEX_CALLS{end + 1} = varargin;
end
