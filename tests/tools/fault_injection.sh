#!/bin/sh
# Fault injection through the real command line: every allocation after the N-th fails (an
# LD_PRELOAD shim, tests/tools/failalloc.c), for N over the whole run, and writes fail (/dev/full,
# the file-size limit). Every run must end with exit 0, or with one line on standard error and
# exit 7 (output) or 8 (out of memory); never a signal, and the previous output stays intact
# unless the run succeeded. Prints a table of outcomes; exits 1 on any violation.
#
#   tests/tools/fault_injection.sh LIMN_BINARY [IMAGE] [STRIDE] [FORMAT]
#
# Use a build without sanitizers (they bring their own allocator). STRIDE (default 1) tests
# every STRIDE-th N. FORMAT (default svg) is the output's extension.
set -u
LIMN=${1:?usage: fault_injection.sh LIMN_BINARY [IMAGE] [STRIDE] [FORMAT]}
HERE=$(cd "$(dirname "$0")" && pwd)
IMAGE=${2:-$HERE/../data/icon_tango_terminal32.png}
STRIDE=${3:-1}
FORMAT=${4:-svg}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cc -shared -fPIC -O2 -o "$WORK/failalloc.so" "$HERE/failalloc.c" -ldl || exit 2

OUT="$WORK/out.$FORMAT"
"$LIMN" "$IMAGE" -o "$OUT" -q || { echo "the unfailed run fails"; exit 2; }
cp "$OUT" "$WORK/previous.$FORMAT"
LIMN_COUNT_FILE="$WORK/count" LD_PRELOAD="$WORK/failalloc.so" "$LIMN" "$IMAGE" -o "$OUT" -q
TOTAL=$(cat "$WORK/count")
echo "allocations in one run: $TOTAL; failing from every ${STRIDE}th of them"

bad=0
n=0
: >"$WORK/outcomes"
while [ "$n" -le "$TOTAL" ]; do
  cp "$WORK/previous.$FORMAT" "$OUT"
  LIMN_FAIL_AFTER=$n LD_PRELOAD="$WORK/failalloc.so" "$LIMN" "$IMAGE" -o "$OUT" -q \
    2>"$WORK/err" >/dev/null
  rc=$?
  lines=$(wc -l <"$WORK/err")
  verdict=ok
  case $rc in
    0) ;;
    7|8) [ "$lines" -eq 1 ] || verdict="exit $rc with $lines lines on stderr" ;;
    *) verdict="exit $rc" ;;
  esac
  if [ "$rc" -ne 0 ] && ! cmp -s "$OUT" "$WORK/previous.$FORMAT"; then verdict="$verdict, output changed"; fi
  if ls -a "$WORK" | grep -q '^\.limn-'; then verdict="$verdict, temporary file left"; fi
  echo "$rc" >>"$WORK/outcomes"
  if [ "$verdict" != ok ]; then
    bad=$((bad + 1))
    [ "$bad" -le 20 ] && echo "N=$n: $verdict: $(head -c 200 "$WORK/err")"
  fi
  n=$((n + STRIDE))
done
echo "exit code  runs"
sort -n "$WORK/outcomes" | uniq -c | awk '{printf "%9s  %d\n", $2, $1}'

# Writes that fail: a full device, and a file-size limit below the document's size.
cp "$WORK/previous.$FORMAT" "$OUT"
"$LIMN" "$IMAGE" -f "$FORMAT" -o /dev/full -q 2>"$WORK/err"
rc=$?
echo "/dev/full: exit $rc: $(cat "$WORK/err")"
[ "$rc" -eq 7 ] || bad=$((bad + 1))
(ulimit -f 1; trap '' XFSZ; exec "$LIMN" "$IMAGE" -o "$OUT" -q) 2>"$WORK/err"
rc=$?
echo "ulimit -f 1: exit $rc: $(cat "$WORK/err")"
[ "$rc" -eq 7 ] && cmp -s "$OUT" "$WORK/previous.$FORMAT" || bad=$((bad + 1))

echo "violations: $bad"
[ "$bad" -eq 0 ]
