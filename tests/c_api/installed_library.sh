#!/usr/bin/env bash
# The C library as a user gets it: installed (cmake --install from a build
# folder into a scratch prefix, then moved, since nothing installed may
# depend on where it was installed) or unpacked from the C tarball. Checks
# the installed files are exactly the library, its SONAME link and
# development link, the two headers, tavlin.pc, the CMake package and the
# licence; the SONAME is libtavlin.so.<TAVLIN_ABI_VERSION> of the installed
# header; no installed file names the build or source folder. Then builds
# the C programs c_hierarchy.c and tavlin_math_c_test.c against the prefix
# twice, through pkg-config and through a small CMake project doing
# find_package(tavlin), and runs each with LD_LIBRARY_PATH unset, checking
# that libtavlin is taken from the prefix.
#
#   installed_library.sh --source DIR --work DIR (--install-from BUILD | --prefix DIR)
#                        [--libdir lib] [--forbid PATH]...
#
# --forbid names a folder no installed file may mention (the build and
# source folders). The environment gives the tools: CC, CMAKE, PKG_CONFIG,
# READELF, and TAVLIN_USER_FLAGS, flags for the user programs' compile and
# link (the sanitizer build's, which its library needs in the program).
set -euo pipefail

source_dir= work= install_from= prefix= libdir=lib
forbid=()
while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --install-from) install_from=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --libdir) libdir=$2; shift 2 ;;
    --forbid) forbid+=("$2"); shift 2 ;;
    *) echo "installed_library.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$source_dir" ] || [ -z "$work" ] || [ -z "$install_from$prefix" ]; then
  echo "usage: installed_library.sh --source DIR --work DIR (--install-from BUILD | --prefix DIR)" >&2
  exit 2
fi
cc=${CC:-cc}
cmake=${CMAKE:-cmake}
pkg_config=${PKG_CONFIG:-pkg-config}
readelf=${READELF:-readelf}
read -r -a user_flags <<< "${TAVLIN_USER_FLAGS:-}"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
if [ -n "$install_from" ]; then
  "$cmake" --install "$install_from" --prefix "$work/installed" > "$work/install.log"
  mv "$work/installed" "$work/prefix"
  prefix=$work/prefix
fi
prefix=$(realpath "$prefix")
lib=$prefix/$libdir

version=$(head -n 1 "$source_dir/VERSION" | tr -d '[:space:]')
abi=$(sed -n 's/^#define TAVLIN_ABI_VERSION \([0-9][0-9]*\).*/\1/p' "$prefix/include/tavlin/tavlin.h")
[ -n "$abi" ] || { echo "FAILED: the installed tavlin.h defines no TAVLIN_ABI_VERSION"; exit 1; }
release_file=libtavlin.so.$abi.${version#*.}
echo "version $version, ABI $abi, prefix $prefix"

# The installed files, one per line relative to the prefix, with the one
# configuration-named file of the CMake package under one name.
expected=$(sort <<EOF
include/tavlin/tavlin.h
include/tavlin/tavlin_math.h
$libdir/cmake/tavlin/tavlinConfig.cmake
$libdir/cmake/tavlin/tavlinConfigVersion.cmake
$libdir/cmake/tavlin/tavlinTargets-CONFIG.cmake
$libdir/cmake/tavlin/tavlinTargets.cmake
$libdir/libtavlin.so
$libdir/libtavlin.so.$abi
$libdir/$release_file
$libdir/pkgconfig/tavlin.pc
share/doc/tavlin/LICENSE
EOF
)
installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||; s|tavlinTargets-[a-z]*\.cmake$|tavlinTargets-CONFIG.cmake|' | sort)
if [ "$installed" != "$expected" ]; then
  fail "the installed files differ from the C library's:"
  diff <(echo "$expected") <(echo "$installed") || true
fi
cmp -s "$source_dir/engine/include/tavlin/tavlin.h" "$prefix/include/tavlin/tavlin.h" ||
  fail "the installed tavlin.h is not the source tree's"

# The library, its SONAME link and its development link.
[ -f "$lib/$release_file" ] && [ ! -L "$lib/$release_file" ] || fail "$release_file is not a file"
[ "$(readlink "$lib/libtavlin.so.$abi")" = "$release_file" ] || fail "libtavlin.so.$abi does not link to $release_file"
[ "$(readlink "$lib/libtavlin.so")" = "libtavlin.so.$abi" ] || fail "libtavlin.so does not link to libtavlin.so.$abi"
dynamic=$("$readelf" -d "$lib/$release_file")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<< "$dynamic")
[ "$soname" = "libtavlin.so.$abi" ] || fail "the SONAME is '$soname', not libtavlin.so.$abi"
if grep -qE '\((RPATH|RUNPATH)\)' <<< "$dynamic"; then
  fail "the installed library has a search path: $(grep -E '\((RPATH|RUNPATH)\)' <<< "$dynamic")"
fi

# No installed text names the folders it was made in.
for folder in "${forbid[@]}"; do
  hits=$(grep -rlF --exclude='*.so*' "$folder" "$prefix" || true)
  [ -z "$hits" ] || fail "installed files name $folder: $hits"
done

programs=(c_hierarchy tavlin_math_c_test)
mkdir -p "$work/user"
cp "$source_dir/tests/c_api/c_hierarchy.c" "$source_dir/tests/tavlin_math_c_test.c" "$work/user/"

# run <how> <program>: runs it with the loader's own search (the program's
# run path), after checking libtavlin resolves into the prefix.
run() {
  local how=$1 program=$2 resolved
  resolved=$(ldd "$program" | awk '$1 ~ /^libtavlin\.so/ { print $3 }')
  if [ "$(realpath -m "$resolved")" != "$(realpath "$lib/$release_file")" ]; then
    fail "$how: $(basename "$program") loads libtavlin from '$resolved', not from $lib"
  elif "$program" > "$program.log" 2>&1; then
    echo "$how: $(basename "$program"): $(tail -n 1 "$program.log")"
  else
    fail "$how: $(basename "$program") exits $?"
    cat "$program.log"
  fi
}

# Through pkg-config, seeing the prefix's tavlin.pc only.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
pc_version=$("$pkg_config" --modversion tavlin) || pc_version=
[ "$pc_version" = "$version" ] || fail "pkg-config --modversion tavlin gives '$pc_version', not $version"
[ "$("$pkg_config" --variable=abi_version tavlin)" = "$abi" ] || fail "tavlin.pc's abi_version is not $abi"
read -r -a pc_cflags <<< "$("$pkg_config" --cflags tavlin)"
read -r -a pc_libs <<< "$("$pkg_config" --libs tavlin)"
mkdir -p "$work/pkg-config"
for program in "${programs[@]}"; do
  if "$cc" -std=c99 "${user_flags[@]}" "${pc_cflags[@]}" "$work/user/$program.c" -o "$work/pkg-config/$program" \
       "${pc_libs[@]}" -lm "-Wl,-rpath,$lib" > "$work/pkg-config/$program.build.log" 2>&1; then
    run pkg-config "$work/pkg-config/$program"
  else
    fail "pkg-config: $program does not build"
    cat "$work/pkg-config/$program.build.log"
  fi
done
unset PKG_CONFIG_LIBDIR

# Through find_package: the release's major.minor is found, the next major
# version is not, and the package is the prefix's.
major=${version%%.*}
cat > "$work/user/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.18)
project(tavlin_user C)
find_package(tavlin $((major + 1)).0 QUIET)
if(tavlin_FOUND)
  message(FATAL_ERROR "find_package(tavlin $((major + 1)).0) took version \${tavlin_VERSION}")
endif()
find_package(tavlin $major.0 REQUIRED)
if(NOT tavlin_DIR STREQUAL "$lib/cmake/tavlin")
  message(FATAL_ERROR "tavlin found in \${tavlin_DIR}, not in $lib/cmake/tavlin")
endif()
if(NOT tavlin_VERSION STREQUAL "$version" OR NOT tavlin_ABI_VERSION STREQUAL "$abi")
  message(FATAL_ERROR "tavlin \${tavlin_VERSION}, ABI \${tavlin_ABI_VERSION}: not $version, ABI $abi")
endif()
foreach(program IN ITEMS ${programs[*]})
  add_executable(\${program} \${program}.c)
  target_link_libraries(\${program} PRIVATE tavlin::tavlin m)
  set_target_properties(\${program} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
endforeach()
EOF
if "$cmake" -S "$work/user" -B "$work/find_package" -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
     "-DCMAKE_C_FLAGS=${user_flags[*]}" "-DCMAKE_EXE_LINKER_FLAGS=${user_flags[*]}" \
     -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
     -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF > "$work/find_package.log" 2>&1 &&
   "$cmake" --build "$work/find_package" >> "$work/find_package.log" 2>&1; then
  for program in "${programs[@]}"; do
    run find_package "$work/find_package/$program"
  done
else
  fail "find_package: the project does not configure or build"
  cat "$work/find_package.log"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the installed C library builds and runs its programs through pkg-config and find_package"
