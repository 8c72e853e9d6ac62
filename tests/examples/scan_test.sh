#!/usr/bin/env bash
# The scan program's messages and exit statuses, one case per row.
# Arguments: the program, and a library whose preloading makes scoring fail.
set -uo pipefail
scan=$(readlink -f "$1")
prediction_fails=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'just some text\n' >"it's a file"
cp "it's a file" ./-x
: >empty
mkdir dir
mkfifo fifo
# Over the limit by one byte, sparse; its access time shows whether it was read.
truncate -s 200000001 big
touch -a -d @946684800 big

failed=0
scan_env=()
fail() {
  echo "FAIL: $1" >&2
  failed=1
}

# expect NAME STATUS STDOUT STDERR ARGS...: STDOUT and STDERR are extended
# regular expressions that some line must match, or "" for a stream that must
# stay empty.
expect() {
  local name=$1 status=$2 out_re=$3 err_re=$4
  shift 4
  local rc=0
  timeout 120 env "${scan_env[@]}" "$scan" "$@" >out 2>err || rc=$?
  [[ $rc == "$status" ]] || fail "$name: exit status $rc, not $status"
  local stream re
  for stream in out err; do
    [[ $stream == out ]] && re=$out_re || re=$err_re
    if [[ -z $re ]]; then
      [[ ! -s $stream ]] || fail "$name: unexpected std$stream: $(cat $stream)"
    elif ! grep -Eq -- "$re" $stream; then
      fail "$name: no std$stream line matches '$re'; got: $(cat $stream)"
    fi
  done
}

expect 'real ELF' 0 '^/usr/bin/ls: dirty: architecture [0-9]+, level [0-4], score [0-9.]+$' '' /usr/bin/ls
expect 'not ELF' 0 "^it's a file: extraction InvalidElf \(2\)$" '' "it's a file"
expect 'empty file' 0 '^empty: extraction InvalidElf \(2\)$' '' empty
expect 'over the limit' 0 '^big: extraction BufferTooLarge \(3\)$' '' big
expect 'missing file' 1 '^libquorelfxp ' ': cannot read missing: No such file or directory$' missing
expect 'directory' 1 '^libquorelfxp ' ': cannot read dir: Is a directory$' dir
expect 'FIFO' 1 '^libquorelfxp ' ': cannot read fifo: not a regular file$' fifo
expect 'no arguments' 2 '' '^usage: '
expect 'unknown option' 2 '' ": unknown option '-x'$" -x "it's a file"
expect 'name after --' 0 '^-x: extraction InvalidElf \(2\)$' '' -- -x

[[ $(stat -c %X big) == 946684800 ]] || fail "the file over the limit was read"

# A sanitizer runtime wants to be loaded first; here it cannot be.
scan_env=(LD_PRELOAD="$prediction_fails" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
expect 'failed prediction' 1 '^/usr/bin/ls: extraction Success \(0\)' \
  ': cannot predict /usr/bin/ls: PredictionFailure \(6\)$' /usr/bin/ls
scan_env=()

# Into one pipe, messages keep the order of the files.
rc=0
order=$(timeout 120 "$scan" /usr/bin/ls missing empty 2>&1 | cat) || rc=$?
[[ $rc == 1 ]] || fail "several files: exit status $rc, not 1"
kinds=$(echo "$order" | sed -E 's/^(libquorelfxp|[^:]*: [a-z_]*).*/\1/')
expected='libquorelfxp
/usr/bin/ls: extraction
/usr/bin/ls: dirty
/usr/bin/ls: pup_adware
quorelfxp-scan: cannot
empty: extraction'
[[ $kinds == "$expected" ]] || fail "several files: lines out of order:
$order"

if ((failed)); then
  exit 1
fi
echo "scan: messages and exit statuses as expected"
