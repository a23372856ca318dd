#!/usr/bin/env bash
# Makes the packages (scripts/package.sh), installs each where a user
# would, and runs that host's tests against the installed copy:
#   Octave  pkg install into a scratch prefix, with scratch package lists (the
#           user's and the system's lists are neither read nor written), in a
#           fresh Octave; pkg describe, help tavlin and tavlin_version; the
#           Octave tests after pkg load tavlin; pkg uninstall.
#   MATLAB  the toolbox folder, unzipped as a user would, built by its own
#           build_tavlin (in Octave: MATLAB is not here), and the Octave tests
#           with its tavlin/ folder on the path.
#   Python  the wheel in a fresh virtual environment that sees Debian's numpy,
#           pytest and Dask; pip show; the Python tests from outside the source
#           tree, compared with the installed Octave package. Then the sdist
#           alone, built offline in pip's isolation (scripts/sdist-test.sh),
#           its wheel installed and tested likewise.
#   C       the tarball unpacked; the C programs built against it through
#           pkg-config and find_package and run (tests/c_api/installed_library.sh).
# Everything goes to build/package-test. Run after scripts/test.sh, whose build
# has the stand-in tool the stand-in comparison test needs (it is skipped
# without it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
version=$(head -n 1 VERSION | tr -d '[:space:]')
summary=$(sed -n 's/^description = "\(.*\)"$/\1/p' pyproject.toml)
work=$root/build/package-test
dist=$work/dist
rm -rf "$work"
mkdir -p "$work"
unset OCTAVE_PATH PYTHONPATH
octave_cli=$(command -v octave-cli)
jobs=6

# The Octave tests that run against an installation. build_script and
# features_build build from the source tree with build_tavlin, which the
# toolbox check below does from the toolbox folder; standin_match needs the
# stand-in tool of the CMake build.
standin_tool=$root/build/tests/tavlin_standin_hex_call
octave_tests=()
for file in tests/octave/*_test.m; do
  case $(basename "$file") in
    build_script_test.m|features_build_test.m)
      echo "skipped against installations: $file (builds from the source tree; the toolbox check runs build_tavlin)" ;;
    standin_match_test.m)
      if [ -x "$standin_tool" ]; then
        octave_tests+=("$root/$file")
      else
        echo "skipped against installations: $file (no stand-in tool at $standin_tool: run scripts/test.sh first)"
      fi ;;
    *) octave_tests+=("$root/$file") ;;
  esac
done

# One Octave test file in a fresh octave-cli, in its own scratch folder: the
# test helpers on the path, then the installation given by TAVLIN_SETUP (which
# so comes first), checked to be where TAVLIN and the front end come from.
run_octave_test() {
  local file=$1 name
  name=$(basename "$file" _test.m)
  mkdir -p "$TAVLIN_LOGS/$name"
  cd "$TAVLIN_LOGS/$name"
  if TAVLIN_SOURCE_DIR=$TAVLIN_ROOT TAVLIN_DATA_DIR=$TAVLIN_ROOT/../shared/data \
     TAVLIN_STANDIN_HEX_CALL=$TAVLIN_STANDIN "$TAVLIN_OCTAVE_CLI" --norc --no-history --quiet --eval "
       addpath ('$TAVLIN_ROOT/tests/octave');
       $TAVLIN_SETUP
       where = '$TAVLIN_WHERE';
       for f = {'TAVLIN', 'tavlin_superpixels'}
         if (! strncmp (which (f{1}), where, numel (where)))
           printf ('%s comes from %s, not from the installation in %s\n', f{1}, which (f{1}), where);
           exit (1);
         endif
       endfor
       exit (tavlin_run_test_file ('$file'));" > log 2>&1; then
    tail -n 1 log
  else
    echo "FAILED: $file against $TAVLIN_WHERE"
    cat log
    return 1
  fi
}
export -f run_octave_test

# run_octave_tests <name> <setup> <folder the installation lives in>
run_octave_tests() {
  echo "== Octave tests against the $1 installation"
  TAVLIN_LOGS=$work/$1-tests TAVLIN_SETUP=$2 TAVLIN_WHERE=$3 TAVLIN_ROOT=$root \
  TAVLIN_STANDIN=$standin_tool TAVLIN_OCTAVE_CLI=$octave_cli \
    xargs -P "$jobs" -n 1 bash -c 'run_octave_test "$1"' _ < <(printf '%s\n' "${octave_tests[@]}")
}

# The two background jobs run in process groups of their own (job control),
# so that a failure here stops them with everything they started.
background=()
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
trap stop_background EXIT
set -m

# The Python package, in the background from here on: the sdist and wheel,
# the wheel installed into a fresh virtual environment, and pip show.
python_package() {
  bash scripts/package.sh --out "$dist" python
  /usr/bin/python3 -m venv --system-site-packages "$work/venv"
  "$work/venv/bin/python" -m pip install --no-index --disable-pip-version-check --quiet "$dist"/python/tavlin-*.whl
  "$work/venv/bin/python" -m pip show tavlin | tee "$work/pip-show.txt"
  for line in "Name: tavlin" "Version: $version" "License: BSD-3-Clause" "Summary: $summary"; do
    grep -qxF "$line" "$work/pip-show.txt" || { echo "pip show tavlin lacks: $line"; return 1; }
  done
  # The console script the wheel installs.
  "$work/venv/bin/tavlin" --version | grep -qxF "tavlin $version" || { echo "no tavlin command in the wheel"; return 1; }
}
python_package > "$work/python-package.log" 2>&1 &
python_pid=$!
background+=("$python_pid")

echo "== Packages"
bash scripts/package.sh --out "$dist" octave matlab c

echo "== C: the library's tarball unpacked and built against"
c_name=tavlin-c-$version-linux-$(uname -m)
mkdir -p "$work/c"
tar -C "$work/c" -xzf "$dist/c/$c_name.tar.gz"
bash tests/c_api/installed_library.sh --source "$root" --work "$work/c-test" --prefix "$work/c/$c_name" --forbid "$root"

# The toolbox folder, built in the background as a user of it would.
toolbox=$work/toolbox/tavlin-$version-matlab
mkdir -p "$work/toolbox"
(cd "$work/toolbox" && /usr/bin/python3 -m zipfile -e "$dist/matlab/tavlin-$version-matlab.zip" .
 cd "$toolbox" && "$octave_cli" --norc --no-history --quiet --eval "build_tavlin") > "$work/toolbox-build.log" 2>&1 &
toolbox_pid=$!
background+=("$toolbox_pid")

echo "== Octave: pkg install into $work/octave"
pkgs=$work/octave
mkdir -p "$pkgs"
pkg_setup="pkg prefix '$pkgs/share' '$pkgs/arch'; pkg local_list '$pkgs/local_packages'; pkg global_list '$pkgs/global_packages';"
"$octave_cli" --norc --no-history --quiet --eval "$pkg_setup pkg install -local '$dist/octave/tavlin-$version.tar.gz';"
package_dir=$pkgs/share/tavlin-$version

# What a user sees of the installed package: pkg describe, help tavlin (the
# Contents.m overview), help TAVLIN (the module's help beside it), news tavlin,
# the version.
TAVLIN_EXPECT_VERSION=$version TAVLIN_EXPECT_SUMMARY=$summary "$octave_cli" --norc --no-history --quiet --eval "
  $pkg_setup
  pkg load tavlin;
  version = getenv ('TAVLIN_EXPECT_VERSION');
  summary = getenv ('TAVLIN_EXPECT_SUMMARY');
  function expect_in (text, what, parts)
    for i = 1:numel (parts)
      if (isempty (strfind (text, parts{i})))
        printf ('%s\n', text);
        error ('%s lacks \"%s\"', what, parts{i});
      endif
    endfor
  endfunction
  expect_in (evalc ('pkg describe tavlin'), 'pkg describe tavlin', ...
             {'Package name:', 'tavlin', ['Version:' char(10) char(9) version], summary, 'BSD-3-Clause', 'Loaded'});
  listed = pkg ('list');
  assert (numel (listed) == 1 && strcmp (listed{1}.license, 'BSD-3-Clause'));
  names = cellfun (@(f) f(1:end-2), {dir('$root/matlab/*.m').name}, 'UniformOutput', false);
  expect_in (evalc ('help tavlin'), 'help tavlin', ...
             [{'TAVLIN', ['Version ' version], 'Superpixels for hyperspectral cubes', 'BSD-3-Clause'}, names]);
  expect_in (evalc ('help TAVLIN'), 'help TAVLIN', {'superpixel_count'});
  expect_in (evalc ('news tavlin'), 'news tavlin', {['changes for tavlin ' version]});
  assert (tavlin_version (), version);
  pkg unload tavlin;
  assert (isempty (which ('TAVLIN')));
  assert (! any (strcmp (strsplit (path (), pathsep ()), '$package_dir/tavlin')));
  printf ('pkg describe, help tavlin, help TAVLIN and tavlin_version: as expected\n');"

run_octave_tests octave-package "$pkg_setup pkg load tavlin;" "$package_dir"

echo "== MATLAB toolbox folder, built with its build_tavlin in Octave"
wait "$toolbox_pid" || { cat "$work/toolbox-build.log"; exit 1; }
tail -n 1 "$work/toolbox-build.log"
TAVLIN_EXPECT_VERSION=$version "$octave_cli" --norc --no-history --quiet --eval "
  addpath ('$toolbox/tavlin');
  text = evalc ('help tavlin');
  assert (! isempty (strfind (text, ['Version ' getenv('TAVLIN_EXPECT_VERSION')])), text);
  assert (tavlin_version (), getenv ('TAVLIN_EXPECT_VERSION'));
  printf ('help tavlin and tavlin_version of the toolbox folder: as expected\n');"
run_octave_tests toolbox-folder "addpath ('$toolbox/tavlin');" "$toolbox/tavlin"

echo "== Python: the wheel in a fresh virtual environment"
wait "$python_pid" || { cat "$work/python-package.log"; exit 1; }
grep -E "^Successfully built|^(Name|Version|License|Summary):" "$work/python-package.log"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
mkdir -p "$work/python-tests"
(cd "$work/python-tests" &&
 TAVLIN_INSTALLED_PACKAGE=$site TAVLIN_OCTAVE_BUILD=$package_dir TAVLIN_OCTAVE_CLI=$octave_cli PYTHONDONTWRITEBYTECODE=1 \
   "$work/venv/bin/python" -m pytest -q -p no:cacheprovider -rs "$root/python/tests")

echo "== Python: the sdist built offline in pip's isolation, without numpy; its wheel tested installed"
TAVLIN_OCTAVE_BUILD=$package_dir bash scripts/sdist-test.sh "$dist/python/tavlin-$version.tar.gz"

# -local as at install: run as root, pkg takes the global list by default, and
# would remove the files but leave the package in the local list.
echo "== Octave: pkg uninstall"
"$octave_cli" --norc --no-history --quiet --eval "
  $pkg_setup
  pkg uninstall -local tavlin;
  assert (isempty (pkg ('list')));
  assert (! isfolder ('$package_dir') && ! isfolder ('$pkgs/arch/tavlin-$version'));
  printf ('tavlin uninstalled\n');"
echo "Packages installed and tested: Octave package, MATLAB toolbox folder, Python wheel, C library ($version)"
