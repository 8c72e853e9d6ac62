#!/usr/bin/env bash
# Builds the library with supplied trained-data files, then replaces the
# model image in place with files dated in the past, as `cp -p`, `tar -x` or
# `rsync -a` leave them: a different valid image must be embedded by the next
# build (its verdicts, and its digest in the installed package), a wrong one
# must be refused, and unchanged bytes must rebuild nothing.
# Arguments: the source folder and the two stand-in generators.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
generate_weights=$2
generate_image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PKG_CONFIG_PATH

fail() {
  echo "replaced data: $*" >&2
  exit 1
}

weights="$work/weights.bin"
model="$work/model.bin"
"$generate_weights" "$weights"
"$generate_image" "$work/image-a.bin"
# Another valid image: the same trees from a base margin of 1 (the base score
# is the first float), so every score moves.
cp "$work/image-a.bin" "$work/image-b.bin"
printf '\000\000\200\077' | dd of="$work/image-b.bin" conv=notrunc status=none
head -c 6323091 /dev/zero > "$work/wrong.bin"
cp "$work/image-a.bin" "$model"

build="$work/build"
cmake -S "$source_dir" -B "$build" -G Ninja -DQUORELFXP_TESTS=OFF -DQUORELFXP_BENCH=OFF \
  -DQUORELFXP_EMBEDDING_WEIGHTS="$weights" -DQUORELFXP_MODEL_IMAGE="$model" > "$work/configure.out" ||
  { cat "$work/configure.out" >&2; exit 1; }
build() {
  cmake --build "$build" --target quorelfxp-scan > "$work/build.out" 2>&1
}
verdict() {
  "$build/examples/quorelfxp-scan" /usr/bin/ls | grep '^/usr/bin/ls: dirty:'
}
library="$build/src/libquorelfxp.so.1"
in_the_past() {
  cp "$1" "$model"
  touch -d '2001-02-03 04:05:06' "$model"
}

build || { cat "$work/build.out" >&2; fail "the first build failed"; }
verdict_a=$(verdict)

# The same bytes, whatever the time: nothing is rebuilt.
built_at=$(stat -c %Y.%y "$library")
touch "$model"
build || { cat "$work/build.out" >&2; fail "a build with unchanged data failed"; }
in_the_past "$work/image-a.bin"
build || { cat "$work/build.out" >&2; fail "a build with unchanged data failed"; }
[ "$(stat -c %Y.%y "$library")" = "$built_at" ] || fail "unchanged data rebuilt the library"

# A different valid image, older than everything built.
in_the_past "$work/image-b.bin"
build || { cat "$work/build.out" >&2; fail "the build with the replaced image failed"; }
verdict_b=$(verdict)
[ "$verdict_b" != "$verdict_a" ] || fail "the replaced image was not embedded: still \"$verdict_a\""

# The installed package names the image now embedded.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc_dir=$(dirname "$(find "$work/prefix" -name quorelfxp.pc)")
pc() {
  PKG_CONFIG_PATH="$pc_dir" pkg-config --variable="$1" quorelfxp
}
image_b_sha=$(sha256sum < "$work/image-b.bin" | cut -d' ' -f1)
weights_sha=$(sha256sum < "$weights" | cut -d' ' -f1)
expected="supplied $weights_sha supplied $image_b_sha"
found="$(pc embedding_weights) $(pc embedding_weights_sha256) $(pc model_image) $(pc model_image_sha256)"
[ "$found" = "$expected" ] || fail "pkg-config names \"$found\", not \"$expected\""
cat > "$work/data.cmake" <<'CMAKE'
include("${DATA}")
message("${quorelfxp_EMBEDDING_WEIGHTS} ${quorelfxp_EMBEDDING_WEIGHTS_SHA256} ${quorelfxp_MODEL_IMAGE} ${quorelfxp_MODEL_IMAGE_SHA256}")
CMAKE
found=$(cmake -DDATA="$(find "$work/prefix" -name quorelfxpData.cmake)" -P "$work/data.cmake" 2>&1)
[ "$found" = "$expected" ] || fail "the CMake package names \"$found\", not \"$expected\""

# A wrong image, older still: refused, and again by the build after.
in_the_past "$work/wrong.bin"
for attempt in first second; do
  if build; then
    fail "the $attempt build after a wrong image succeeded"
  fi
  # CMake wraps long messages: one line, single spaces, for the grep.
  tr '\n' ' ' < "$work/build.out" | tr -s ' ' > "$work/build.line"
  grep -qF "QUORELFXP_MODEL_IMAGE: $model is not a tree model image: the feature count 876 should be at byte 4" \
    "$work/build.line" ||
    { cat "$work/build.out" >&2; fail "the $attempt build after a wrong image does not say why"; }
done
echo "replaced data: embedded by its bytes, whatever its time; a wrong file is refused"
