#!/usr/bin/env bash
# Configures the project with trained-data files given by path: files that
# can't be the data (an unreadable one included) are refused with a message
# that says why, and files of the right kind at a path holding a space and a
# double quote are assembled into the library byte for byte.
# Arguments: the source folder and the two stand-in generators.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
generate_weights=$2
generate_image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

good="$work/a \"dir"
mkdir -p "$good"
"$generate_weights" "$good/weights.bin"
"$generate_image" "$good/model.bin"
head -c 100 /dev/zero > "$work/short.bin"
head -c 6323091 /dev/zero > "$work/zeros.bin"

build="$work/build"
# CMake wraps long messages: $work/raw as one line, single spaces, in
# $work/out for the greps.
one_line() {
  tr '\n' ' ' < "$work/raw" | tr -s ' ' > "$work/out"
}
configure() {
  local status=0
  cmake -S "$source_dir" -B "$build" -G Ninja -DQUORELFXP_TESTS=OFF -DQUORELFXP_BENCH=OFF \
    -DQUORELFXP_EMBEDDING_WEIGHTS="$1" -DQUORELFXP_MODEL_IMAGE="$2" > "$work/raw" 2>&1 || status=$?
  one_line
  return "$status"
}

failed=0
# weights, model image, what the refusal must say
while IFS='|' read -r weights image message; do
  if configure "$weights" "$image"; then
    echo "trained data: $weights + $image configured; expected: $message" >&2
    failed=1
  elif ! grep -qF -- "$message" "$work/out"; then
    echo "trained data: $weights + $image: no \"$message\" in:" >&2
    cat "$work/raw" >&2
    failed=1
  fi
done <<CASES
$work/short.bin|$good/model.bin|$work/short.bin holds 100 bytes; the embedding weights must be exactly 38912 bytes
$good/weights.bin|$work/short.bin|$work/short.bin holds 100 bytes; the tree model image must be exactly 6323091 bytes
$good/weights.bin|$work/zeros.bin|is not a tree model image: the feature count 876 should be at byte 4
$work/missing.bin|$good/model.bin|QUORELFXP_EMBEDDING_WEIGHTS: no such file: $work/missing.bin
$good/weights.bin|$work|QUORELFXP_MODEL_IMAGE: $work is a folder
CASES

# A file that exists but cannot be read gives that reason, not "no such
# file", when configuring and when a build checks it again. Root reads every
# file, so as root both run as nobody, on copies of the project's scripts in a
# folder that nobody may use.
chmod 755 "$work"
mkdir -p "$work/nobody/cmake" "$work/nobody/build"
cp "$source_dir"/cmake/{embed_data,data_checks,sync_data}.cmake "$work/nobody/cmake/"
cp "$good/weights.bin" "$work/unreadable.bin"
chmod 000 "$work/unreadable.bin"
cat > "$work/nobody/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(unreadable NONE)
include(cmake/embed_data.cmake)
qx_embed_data(QUORELFXP_EMBEDDING_WEIGHTS WHAT "embedding weights" SIZE 38912)
CMAKE
cat > "$work/nobody/settings.cmake" <<CMAKE
set(QX_OPTION QUORELFXP_EMBEDDING_WEIGHTS)
set(QX_WHAT "embedding weights")
set(QX_SIZE 38912)
set(QX_SUPPLIED "$work/unreadable.bin")
set(QX_EMBEDDED "$work/nobody/build/copy.bin")
CMAKE
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown nobody "$work/nobody/build"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
expected="QUORELFXP_EMBEDDING_WEIGHTS: $work/unreadable.bin cannot be read"
for step in configure build; do
  if [ "$step" = configure ]; then
    command=(cmake -S "$work/nobody" -B "$work/nobody/build" -DQUORELFXP_EMBEDDING_WEIGHTS="$work/unreadable.bin")
  else
    command=(cmake -DQX_DATA_SETTINGS="$work/nobody/settings.cmake" -P "$work/nobody/cmake/sync_data.cmake")
  fi
  if "${as_user[@]}" "${command[@]}" > "$work/raw" 2>&1; then
    echo "trained data: an unreadable file passes the $step check" >&2
    failed=1
  elif ! { one_line; grep -qF -- "$expected" "$work/out"; }; then
    echo "trained data: an unreadable file is refused at the $step step without \"$expected\":" >&2
    cat "$work/raw" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1

# The build folder has failed configures behind it; a good one must still work.
configure "$good/weights.bin" "$good/model.bin" || { cat "$work/raw" >&2; exit 1; }
grep -qF "Data embedded: embedding weights from the supplied file $good/weights.bin" "$work/out"
grep -qF "Data embedded: tree model image from the supplied file $good/model.bin" "$work/out"

# Only the two data objects: the rest of the library is tested elsewhere.
mapfile -t objects < <(ninja -C "$build" -t targets all | grep -oE '^[^:]*/(embedding_weights|model_image)\.S\.o')
[ "${#objects[@]}" = 2 ] || { echo "trained data: data objects not found: ${objects[*]}" >&2; exit 1; }
ninja -C "$build" "${objects[@]}" >/dev/null
for object in "${objects[@]}"; do
  case $object in
    *embedding_weights*) data="$good/weights.bin" ;;
    *) data="$good/model.bin" ;;
  esac
  objcopy -O binary -j .rodata "$build/$object" "$work/rodata"
  cmp -n "$(stat -c %s "$data")" "$data" "$work/rodata"
done
echo "trained data: refusals say why; quoted paths are embedded as given"
