#!/usr/bin/env bash
# Installs the library as the README says, into a temporary folder given with
# `cmake --install --prefix` (the build was configured with its default
# prefix, so the two differ), and builds the example program against it with
# the README's pkg-config command and with its find_package lines, using no
# flag the README does not show. Each program must start, load the library
# from that tree, and scan a file. Then the tree is moved: the programs built
# before no longer start until pointed at the new place, and the programs
# built again from there start on their own.
# Arguments: the build folder and the source folder.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
# Nothing from the caller's environment may help a program find the library.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

fail() {
  echo "consumer: $*" >&2
  exit 1
}

# An install writes its list of files into the build folder; keep the list of
# the user's own install, which the README's uninstall line reads.
manifest="$build_dir/install_manifest.txt"
if [ -f "$manifest" ]; then
  cp -p "$manifest" "$work/manifest"
  trap 'cp -p "$work/manifest" "$manifest"; rm -rf "$work"' EXIT
else
  trap 'rm -f "$manifest"; rm -rf "$work"' EXIT
fi
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir_below_prefix=$(cd "$work/prefix" && dirname "$(find . -name 'libquorelfxp.so.1' | head -1)")
test -L "$work/prefix/$libdir_below_prefix/libquorelfxp.so"
test -f "$work/prefix/include/quorelfxp.h"
if find "$work/prefix" -name '*.a' | grep -q .; then
  fail "static libraries were installed"
fi
if find "$work/prefix" -name 'quorelfxp-scan' | grep -q .; then
  fail "the scan program was installed"
fi

# The README's lines, and the data the package names, for the test to read.
mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(quorelfxp 1.5 REQUIRED)
add_executable(scan "$source_dir/examples/scan.c")
target_link_libraries(scan PRIVATE quorelfxp::quorelfxp)
message(STATUS "data: \${quorelfxp_EMBEDDING_WEIGHTS} \${quorelfxp_EMBEDDING_WEIGHTS_SHA256} \${quorelfxp_MODEL_IMAGE} \${quorelfxp_MODEL_IMAGE_SHA256}")
CMAKE

# Both packages must name the data this build embeds ("stand-in" by default,
# "supplied" when built with trained files) and the digests of its bytes.
cat > "$work/embedded.cmake" <<'CMAKE'
include("${SETTINGS}")
file(SHA256 "${QX_EMBEDDED}" digest)
message("${QX_KIND} ${digest}")
CMAKE
expected_data=""
for settings in ngram/embedding_weights-data.cmake predict/model_image-data.cmake; do
  data=$(cmake -DSETTINGS="$build_dir/src/$settings" -P "$work/embedded.cmake" 2>&1) ||
    fail "cannot tell which data the build embeds: $data"
  expected_data+="${expected_data:+ }$data"
done

target=/usr/bin/ls
# Runs a program built against the tree in $1 and checks that it loaded the
# library from there, not from anywhere else on the machine.
run_from() {
  local prefix=$1 program=$2 out loaded
  loaded=$(ldd "$program" | sed -n 's/^[[:space:]]*libquorelfxp\.so\.1 => \(.*\) (0x.*$/\1/p')
  [ -n "$loaded" ] || fail "$program does not find libquorelfxp.so.1: $(ldd "$program" | grep quorelfxp)"
  case $(realpath "$loaded") in
    "$prefix"/*) ;;
    *) fail "$program loads $loaded, outside $prefix" ;;
  esac
  out=$("$program" "$target") || fail "$program failed: $out"
  grep -q "^libquorelfxp 1.5.0$" <<<"$out"
  grep -q "^$target: extraction Success (0)" <<<"$out"
  grep -q "^$target: dirty: architecture [0-9]*, level [0-4], score" <<<"$out"
}

# Builds the example against the tree installed in $1 as the README says, on
# both routes, and runs both programs.
build_against() {
  local prefix libdir data runpath
  prefix=$(cd "$1" && pwd -P)
  libdir="$prefix/$libdir_below_prefix"

  # pkg-config
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  [ "$(realpath "$(pkg-config --variable=includedir quorelfxp)")" = "$prefix/include" ] ||
    fail "pkg-config names $(pkg-config --variable=includedir quorelfxp), not $prefix/include"
  data="$(pkg-config --variable=embedding_weights quorelfxp) $(pkg-config --variable=embedding_weights_sha256 quorelfxp)"
  data+=" $(pkg-config --variable=model_image quorelfxp) $(pkg-config --variable=model_image_sha256 quorelfxp)"
  [ "$data" = "$expected_data" ] || fail "pkg-config names the data \"$data\", not \"$expected_data\""
  # shellcheck disable=SC2046  # the flags are meant to split into words
  cc "$source_dir/examples/scan.c" $(pkg-config --cflags --libs quorelfxp) \
    -Wl,-rpath,"$(realpath "$(pkg-config --variable=libdir quorelfxp)")" -o "$work/scan-pc"
  unset PKG_CONFIG_PATH
  # The folder itself, not a path through lib/pkgconfig, which a run-time
  # install may leave out.
  runpath=$(readelf -d "$work/scan-pc" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
  [ "$runpath" = "$(realpath "$libdir")" ] || fail "the program's run path is \"$runpath\", not $libdir"
  run_from "$prefix" "$work/scan-pc"

  # CMake, in a new build folder
  rm -rf "$work/cmake-consumer/build"
  cmake -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake.out" || { cat "$work/cmake.out" >&2; exit 1; }
  grep -qF -- "-- data: $expected_data" "$work/cmake.out" ||
    fail "the CMake package names other data: $(grep -- '-- data:' "$work/cmake.out")"
  cmake --build "$work/cmake-consumer/build" >/dev/null
  run_from "$prefix" "$work/cmake-consumer/build/scan"
}

build_against "$work/prefix"
mv "$work/prefix" "$work/moved"
# Built before the move: they name the old place and no longer start...
for program in "$work/scan-pc" "$work/cmake-consumer/build/scan"; do
  status=0
  "$program" "$target" > /dev/null 2> "$work/start.err" || status=$?
  if [ "$status" != 127 ] || ! grep -qF "libquorelfxp.so.1: cannot open shared object file" "$work/start.err"; then
    fail "$program, with the tree moved away, exits with $status: $(cat "$work/start.err")"
  fi
  # ...until pointed at the new one.
  out=$(LD_LIBRARY_PATH="$work/moved/$libdir_below_prefix" "$program" "$target") &&
    grep -q "^$target: dirty:" <<<"$out" ||
    fail "$program does not start with LD_LIBRARY_PATH at the moved tree"
done
# Built again against the moved tree: they start on their own.
build_against "$work/moved"
echo "consumer: both routes build and start as the README says, also once the tree has moved"
