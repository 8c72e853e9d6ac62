#!/usr/bin/env bash
# Installs the library as the README says, into a temporary folder given with
# `cmake --install --prefix` (the build was configured with its default
# prefix, so the two differ), and builds the example program against it with
# plain pkg-config and with find_package; then moves the installed tree
# elsewhere and does both again. Each program must run.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir_below_prefix=$(cd "$work/prefix" && dirname "$(find . -name 'libquorelfxp.so.1' | head -1)")
test -L "$work/prefix/$libdir_below_prefix/libquorelfxp.so"
test -f "$work/prefix/include/quorelfxp.h"
if find "$work/prefix" -name '*.a' | grep -q .; then
  echo "consumer: static libraries were installed" >&2
  exit 1
fi

mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(quorelfxp 1.5 REQUIRED)
# The package found must be the tree under test, not one installed elsewhere.
get_target_property(include_dirs quorelfxp::quorelfxp INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(library quorelfxp::quorelfxp LOCATION)
foreach(path IN LISTS include_dirs library)
  file(REAL_PATH "\${path}" path)
  string(FIND "\${path}" "\${EXPECTED_PREFIX}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "quorelfxp::quorelfxp refers to \${path}, outside \${EXPECTED_PREFIX}")
  endif()
endforeach()
add_executable(scan "$source_dir/examples/scan.c")
target_link_libraries(scan PRIVATE quorelfxp::quorelfxp)
CMAKE

target=/usr/bin/ls
# Builds and runs the example against the tree installed in $1.
build_against() {
  local prefix libdir out program
  prefix=$(cd "$1" && pwd -P)
  libdir="$prefix/$libdir_below_prefix"

  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  local includedir
  includedir=$(pkg-config --variable=includedir quorelfxp)
  if [ "$(cd "$includedir" && pwd -P)" != "$prefix/include" ]; then
    echo "consumer: pkg-config names $includedir, not $prefix/include" >&2
    exit 1
  fi
  # shellcheck disable=SC2046  # the flags are meant to split into words
  cc -std=c99 -Wall -Werror "$source_dir/examples/scan.c" -o "$work/scan-pc" \
    $(pkg-config --cflags --libs quorelfxp) -Wl,-rpath,"$libdir"

  rm -rf "$work/cmake-consumer/build"
  cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DEXPECTED_PREFIX="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
  cmake --build "$work/cmake-consumer/build" >/dev/null

  for program in "$work/scan-pc" "$work/cmake-consumer/build/scan"; do
    out=$("$program" "$target")
    echo "$out"
    grep -q "^libquorelfxp 1.5.0$" <<<"$out"
    grep -q "^$target: extraction Success (0)" <<<"$out"
    grep -q "^$target: dirty: architecture [0-9]*, level [0-4], score" <<<"$out"
  done
}

build_against "$work/prefix"
mv "$work/prefix" "$work/moved"
build_against "$work/moved"
echo "consumer: both builds against the installed tree work, also once it has moved"
