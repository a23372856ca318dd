function tavlin_raise_as(caller, problem)
%TAVLIN_RAISE_AS  Raises an error of a private compiled module as the caller's own.
%   TAVLIN_RAISE_AS(caller, problem) raises the error problem (a caught
%   MException or error struct) again with its message naming caller, the
%   function the user called, in place of the private module that raised it
%   (GNU Octave starts a MEX file's messages with its name; MATLAB does not).
%   The host's out-of-memory errors, which carry no TAVLIN identifier (GNU
%   Octave's mxMalloc gives none), get TAVLIN:memory. Other identifiers are
%   kept as they are.

  message = regexprep(problem.message, '^tavlin_private: ', '');
  identifier = problem.identifier;
  if any(strcmp(identifier, {'Octave:bad-alloc', 'MATLAB:nomem', 'MATLAB:array:SizeLimitExceeded'})) ...
     || (isempty(identifier) && ~isempty(regexp(message, '(failed to allocate|[Oo]ut of memory)', 'once')))
    identifier = 'TAVLIN:memory';
    message = sprintf('not enough memory for the call (%s).', message);
  end
  % The stack of the caught error, so that the trace starts at the line of
  % the caller that called the module, not in this helper.
  error(struct('message', sprintf('%s: %s', caller, message), 'identifier', identifier, ...
               'stack', problem.stack));
end
