#!/bin/sh
# The library must hold no fused multiply-add instruction, in any of its
# vector-unit variants: every product and every sum of the features is rounded
# on its own, on every machine. Lists what it finds and fails.
# Usage: no_fused_multiply_add.sh OBJDUMP LIBRARY
set -eu
objdump=$1
library=$2
code=$("$objdump" -d --no-show-raw-insn "$library")
# x86-64: vfmadd..., vfmsub..., vfnmadd..., vfnmsub... (also the addsub forms);
# aarch64: fmadd, fmsub, fnmadd, fnmsub, fmla, fmls.
fused=$(printf '%s\n' "$code" | grep -E '[[:space:]](v?fn?m(add|sub)[0-9a-z]*|fmla|fmls)[[:space:]]' || true)
if [ -n "$fused" ]; then
  printf '%s\n' "$fused" | head -20
  echo "$(printf '%s\n' "$fused" | wc -l) fused multiply-add instructions in $library" >&2
  exit 1
fi
echo "no fused multiply-add in $library ($(printf '%s\n' "$code" | wc -l) lines of code)"
