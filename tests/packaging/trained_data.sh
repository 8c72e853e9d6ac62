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
configure() {
  local status=0
  cmake -S "$source_dir" -B "$build" -G Ninja -DQUORELFXP_TESTS=OFF -DQUORELFXP_BENCH=OFF \
    -DQUORELFXP_EMBEDDING_WEIGHTS="$1" -DQUORELFXP_MODEL_IMAGE="$2" > "$work/raw" 2>&1 || status=$?
  # CMake wraps long messages: one line, single spaces, for the greps.
  tr '\n' ' ' < "$work/raw" | tr -s ' ' > "$work/out"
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
# file". Root reads every file, so as root the check runs as nobody.
chmod 755 "$work"
cp "$source_dir/cmake/data_checks.cmake" "$work/"
cp "$good/weights.bin" "$work/unreadable.bin"
chmod 000 "$work/unreadable.bin"
cat > "$work/check.cmake" <<'CMAKE'
include("${CMAKE_CURRENT_LIST_DIR}/data_checks.cmake")
qx_data_file_problem(problem "${FILE}" WHAT "embedding weights" SIZE 38912)
message("${problem}")
CMAKE
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
problem=$("${as_user[@]}" cmake -DFILE="$work/unreadable.bin" -P "$work/check.cmake" 2>&1)
if [ "$problem" != "$work/unreadable.bin cannot be read" ]; then
  echo "trained data: an unreadable file is refused with \"$problem\"" >&2
  failed=1
fi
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
