#!/usr/bin/env bash
# Makes the packages users install, into dist/ (or the folder given with --out):
#   octave/tavlin-<version>.tar.gz    the GNU Octave package, for pkg install
#   matlab/tavlin-<version>-matlab/   the MATLAB toolbox folder, also zipped:
#                                     build_tavlin builds the MEX files into its
#                                     tavlin/ folder, which goes on the path
#   python/tavlin-<version>.tar.gz and python/tavlin-<version>-*.whl
#                                     the Python sdist and wheel
#   c/tavlin-c-<version>-linux-<arch>.tar.gz
#                                     the C library as cmake --install puts it
#                                     (lib/, include/tavlin/, tavlin.pc, the
#                                     CMake package), built here (Linux only)
#   qgis/tavlin_qgis-<version>.zip    the QGIS plugin, for the plugin manager's
#                                     "Install from ZIP"
# Name octave, matlab, python, c or qgis to make only those. The version is VERSION's;
# the release date is that of NEWS's entry for this version, which must come
# first; the one-line description is pyproject.toml's, shared by all three.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/dist
kinds=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    octave|matlab|python|c|qgis) kinds+=("$1"); shift ;;
    *) echo "usage: $0 [--out folder] [octave] [matlab] [python] [c] [qgis]" >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(octave matlab python c qgis)

version=$(head -n 1 VERSION | tr -d '[:space:]')
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "VERSION must hold a version of the form 1.2.3, not '$version'" >&2
  exit 1
fi
release_date=$(sed -n "1s/^Summary of important user-visible changes for tavlin ${version//./\\.} (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)):\$/\1/p" NEWS)
if [ -z "$release_date" ]; then
  echo "NEWS must open with the entry for this version:" >&2
  echo "  Summary of important user-visible changes for tavlin $version (YYYY-MM-DD):" >&2
  exit 1
fi
summary=$(sed -n 's/^description = "\(.*\)"$/\1/p' pyproject.toml)
title=${summary%%:*}
if [ -z "$summary" ]; then
  echo "pyproject.toml has no one-line description = \"...\"" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The `help tavlin` overview, in MATLAB's Contents.m form: the name and title,
# then the version and date (the line MATLAB's ver reads), the description,
# the licence, and every function with its H1 line.
contents_m() {
  local file name h1
  printf '%% TAVLIN  %s\n' "$title"
  printf '%% Version %s %s\n' "$version" "$(LC_ALL=C date -u -d "$release_date" +%d-%b-%Y)"
  printf '%%\n'
  fold -s -w 72 <<< "$summary" | sed 's/ *$//; s/^/%   /'
  printf '%%   Licence: BSD-3-Clause (the file LICENSE, or COPYING in the Octave package).\n'
  printf '%%\n%% Functions\n'
  for file in matlab/*.m; do
    name=$(basename "$file" .m)
    h1=$(grep -m 1 '^%' "$file" | sed 's/^%[A-Za-z0-9_]*[[:space:]]*//')
    if [ -z "$h1" ]; then
      echo "$file has no H1 line for Contents.m" >&2
      return 1
    fi
    printf '%%   %-30s - %s\n' "$name" "$h1"
  done
}

# A folder's files as a reproducible archive: names sorted, no owner, the
# release date as every file's time.
tar_gz() {
  local archive=$1 folder=$2
  tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$release_date 00:00Z" \
      -cf - "$folder" | gzip -n > "$archive"
}

make_octave() {
  local stage=$work/tavlin-$version
  mkdir -p "$stage/inst/tavlin" "$stage/src"
  sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$release_date|" -e "s|@TITLE@|$title|" -e "s|@SUMMARY@|$summary|" \
      packaging/octave/DESCRIPTION.in > "$stage/DESCRIPTION"
  cp LICENSE "$stage/COPYING"
  cp NEWS "$stage/NEWS"
  {
    echo "tavlin >> $title"
    echo "Functions"
    for file in matlab/*.m; do echo " $(basename "$file" .m)"; done
  } > "$stage/INDEX"
  cp matlab/*.m VERSION packaging/octave/PKG_ADD packaging/octave/PKG_DEL "$stage/inst/"
  mkdir -p "$stage/inst/private"
  cp matlab/private/*.m "$stage/inst/private/"
  contents_m > "$stage/inst/tavlin/Contents.m"
  cp packaging/octave/Makefile "$stage/src/"
  cp -r engine gateway "$stage/src/"
  mkdir -p "$stage/src/cmake"
  cp cmake/sources.txt cmake/flags.txt "$stage/src/cmake/"
  mkdir -p "$out/octave"
  tar_gz "$out/octave/tavlin-$version.tar.gz" "tavlin-$version"
  echo "Octave package: $out/octave/tavlin-$version.tar.gz"
}

make_matlab() {
  local name=tavlin-$version-matlab
  local stage=$work/$name
  mkdir -p "$stage/tavlin"
  cp build_tavlin.m LICENSE NEWS "$stage/"
  cp -r engine gateway "$stage/"
  mkdir -p "$stage/cmake"
  cp cmake/sources.txt cmake/flags.txt "$stage/cmake/"
  cp matlab/*.m VERSION "$stage/tavlin/"
  mkdir -p "$stage/tavlin/private"
  cp matlab/private/*.m "$stage/tavlin/private/"
  contents_m > "$stage/tavlin/Contents.m"
  cat > "$stage/README.txt" <<EOF
TAVLIN $version for MATLAB: $summary

In MATLAB, with a C++ compiler set up (mex -setup C++), from this folder:

  build_tavlin                      % the MEX files, into tavlin/ and tavlin/private/
  addpath(fullfile(pwd, 'tavlin'))  % savepath keeps it for later sessions
  help tavlin

The folder tavlin/ may then be moved anywhere; it holds all a session needs.
Licence: BSD-3-Clause (LICENSE).
EOF
  rm -rf "${out:?}/matlab"
  mkdir -p "$out/matlab"
  cp -r "$stage" "$out/matlab/"
  (cd "$work" && /usr/bin/python3 -m zipfile -c "$out/matlab/$name.zip" "$name")
  echo "MATLAB toolbox folder: $out/matlab/$name (and $name.zip)"
}

make_python() {
  rm -rf "${out:?}/python"
  /usr/bin/python3 -m build --no-isolation --outdir "$out/python" "$root"
  echo "Python sdist and wheel: $(ls "$out"/python/*)"
}

# The installed tree of a Release build of the library alone (none of the
# hosts, no tests), its folders relative to the prefix, so that the tree
# works wherever it is unpacked.
make_c() {
  if [ "$(uname -s)" != Linux ]; then
    echo "the C package is made on Linux only" >&2
    return 1
  fi
  local name=tavlin-c-$version-linux-$(uname -m)
  local build=$work/c-build
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include \
        -DBUILD_TESTING=OFF -DTAVLIN_PYTHON=OFF -DTAVLIN_OCTAVE=OFF -DTAVLIN_MATLAB=OFF > "$work/c-configure.log" ||
    { cat "$work/c-configure.log"; return 1; }
  cmake --build "$build" -j 6 --target tavlin
  cmake --install "$build" --prefix "$work/$name"
  mkdir -p "$out/c"
  tar_gz "$out/c/$name.tar.gz" "$name"
  echo "C library: $out/c/$name.tar.gz"
}

# The plugin's folder with its metadata.txt (the version VERSION's), files
# in name order with the release date as their time.
make_qgis() {
  local stage=$work/tavlin_qgis file
  mkdir -p "$stage"
  cp qgis/tavlin_qgis/*.py LICENSE "$stage/"
  sed -e "s|@VERSION@|$version|" qgis/tavlin_qgis/metadata.txt.in > "$stage/metadata.txt"
  rm -rf "${out:?}/qgis"
  mkdir -p "$out/qgis"
  for file in "$stage" "$stage"/*; do
    touch -d "$release_date 00:00Z" "$file"
  done
  (cd "$work" && find tavlin_qgis | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$out/qgis/tavlin_qgis-$version.zip")
  echo "QGIS plugin: $out/qgis/tavlin_qgis-$version.zip"
}

for kind in "${kinds[@]}"; do
  "make_$kind"
done
