function v = tavlin_version()
%TAVLIN_VERSION  The version of TAVLIN, as a character vector.
%   v = TAVLIN_VERSION() returns the version of the installed toolbox, e.g.
%   '1.0.0'. It is read from the file VERSION that every installation
%   carries beside this function (in the source tree, the one at the top).

  here = fileparts(mfilename('fullpath'));
  candidates = {fullfile(here, 'VERSION'), fullfile(fileparts(here), 'VERSION')};
  for i = 1:numel(candidates)
    fid = fopen(candidates{i}, 'r');
    if fid >= 0
      first = fgetl(fid);
      fclose(fid);
      if ischar(first) && ~isempty(strtrim(first))
        v = strtrim(first);
        return
      end
    end
  end
  error('TAVLIN:version', 'No VERSION file beside %s: the installation is incomplete.', here);
end
