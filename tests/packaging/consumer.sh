#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds the example program
# against it twice, with pkg-config and with find_package, then runs both.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libquorelfxp.so.1' | head -1)")
test -L "$libdir/libquorelfxp.so"
test -f "$work/prefix/include/quorelfxp.h"
if find "$work/prefix" -name '*.a' | grep -q .; then
  echo "consumer: static libraries were installed" >&2
  exit 1
fi

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror "$source_dir/examples/scan.c" -o "$work/scan-pc" \
  $(pkg-config --define-prefix --cflags --libs quorelfxp) -Wl,-rpath,"$libdir"

# CMake package
mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(quorelfxp 1.5 REQUIRED)
add_executable(scan "$source_dir/examples/scan.c")
target_link_libraries(scan PRIVATE quorelfxp::quorelfxp)
CMAKE
cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/cmake-consumer/build" >/dev/null

target=/usr/bin/ls
for program in "$work/scan-pc" "$work/cmake-consumer/build/scan"; do
  out=$("$program" "$target")
  echo "$out"
  grep -q "^libquorelfxp 1.5.0$" <<<"$out"
  grep -q "^$target: extraction Success (0)" <<<"$out"
  grep -q "^$target: dirty: architecture [0-9]*, level [0-4], score" <<<"$out"
done
echo "consumer: both builds against the installed tree work"
