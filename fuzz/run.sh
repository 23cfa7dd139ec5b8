#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each of them for a given time, then prints executions, coverage and findings.
#
#   fuzz/run.sh [--ci] [--time SECONDS] [--jobs N] [--target fuzz_trace|fuzz_decode]
#               [--no-build] [--no-step-checks] [-- extra libFuzzer flags]
#
# Default: 600 seconds per target, one process. --jobs N runs N independent fuzzing processes
# per target that share the corpus directory (each logs to $FUZZ_BUILD_DIR/jobs/<target>-<time>/);
# the executions printed are their sum. --ci: 60 seconds per target, then every saved input in
# fuzz/regressions/ is replayed (trace-* through fuzz_trace, decode-* through fuzz_decode); a
# finding or a failing replay makes the script fail. Inputs in fuzz/regressions/open/ are
# faults not yet mended: they are replayed and reported, and do not fail the script.
# Without clang or libFuzzer the script says so and exits 0.
#
# The build goes to $FUZZ_BUILD_DIR (default build-fuzz); new corpus entries to
# $FUZZ_BUILD_DIR/corpus/<target> (the seeds in fuzz/corpus/ are only read); crash, timeout,
# leak and out-of-memory inputs to $FUZZ_BUILD_DIR/findings/<target>/.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SECONDS_EACH=600
CI=0
BUILD=1
STEP_CHECKS=ON
TARGETS="fuzz_trace fuzz_decode"
JOBS=1
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) CI=1; SECONDS_EACH=60 ;;
    --time) SECONDS_EACH="$2"; shift ;;
    --jobs) JOBS="$2"; shift ;;
    --target) TARGETS="$2"; shift ;;
    --no-build) BUILD=0 ;;
    --no-step-checks) STEP_CHECKS=OFF ;;
    --) shift; break ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac

# clang and its libFuzzer runtime.
CLANG="${CC:-clang}"
CLANGXX="${CXX:-clang++}"
case "$CLANG" in *clang*) ;; *) CLANG=clang; CLANGXX=clang++ ;; esac
if ! command -v "$CLANG" >/dev/null 2>&1 || ! command -v "$CLANGXX" >/dev/null 2>&1; then
  echo "fuzz: clang not installed, fuzzing skipped"
  exit 0
fi
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
if ! "$CLANGXX" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
  >/dev/null 2>&1; then
  echo "fuzz: clang cannot link libFuzzer with the sanitizers (libclang-rt-dev missing?), fuzzing skipped"
  exit 0
fi

if [ "$BUILD" = 1 ]; then
  CC="$CLANG" CXX="$CLANGXX" cmake -S "$ROOT" -B "$BUILD_DIR" -DLIMN_BUILD_FUZZ=ON \
    -DLIMN_SANITIZE=ON -DLIMN_BUILD_TESTS=OFF -DLIMN_BUILD_CLI=OFF -DLIMN_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIMN_FUZZ_CHECK_STEPS="$STEP_CHECKS" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" --target $TARGETS -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}${UBSAN_OPTIONS:+:}halt_on_error=1:print_stacktrace=1"

status=0
total_execs=0
for target in $TARGETS; do
  short=${target#fuzz_}
  bin="$BUILD_DIR/fuzz/$target"
  corpus="$BUILD_DIR/corpus/$short"
  findings="$BUILD_DIR/findings/$short"
  log="$BUILD_DIR/$target.log"
  mkdir -p "$corpus" "$findings"
  dict=""
  case "$short" in
    trace) max_len=4300 ;;
    *) max_len=65536; dict="-dict=$ROOT/fuzz/decode.dict" ;;
  esac
  before=$(ls "$findings" | wc -l)
  echo "fuzz: $target for $SECONDS_EACH s"
  set +e
  if [ "$JOBS" -gt 1 ]; then
    jobdir="$BUILD_DIR/jobs/$short-$(date +%Y%m%d-%H%M%S)"
    mkdir -p "$jobdir"
    # Campaign settings: no allocation stacks in reports (a saved finding replayed on its own
    # shows them), and other processes' new inputs picked up every 10 s rather than every second.
    # shellcheck disable=SC2068,SC2086
    (cd "$jobdir" && ASAN_OPTIONS="$ASAN_OPTIONS:malloc_context_size=0" "$bin" "$corpus" \
      "$ROOT/fuzz/corpus/$short" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2560 \
      -malloc_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 -reload=10 \
      -artifact_prefix="$findings/" -jobs="$JOBS" -workers="$JOBS" $dict $@) >"$log" 2>&1
    rc=$?
    # The parent echoes each finished job's log into its own; the totals come from the jobs.
    stats="$jobdir/fuzz-*.log"
  else
    # shellcheck disable=SC2068,SC2086
    "$bin" "$corpus" "$ROOT/fuzz/corpus/$short" -max_total_time="$SECONDS_EACH" -timeout=10 \
      -rss_limit_mb=2560 -malloc_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
      -artifact_prefix="$findings/" $dict $@ >"$log" 2>&1
    rc=$?
    stats="$log"
  fi
  set -e
  # shellcheck disable=SC2086
  execs=$(cat $stats | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  # shellcheck disable=SC2086
  rate=$(cat $stats | sed -n 's/^stat::average_exec_per_sec: *//p' | awk '{s += $1} END {print s + 0}')
  # Coverage: the highest any process reached.
  cov=$(grep -aEo 'cov: [0-9]+' "$log" | cut -d' ' -f2 | sort -n | tail -n 1)
  ft=$(grep -aEo 'ft: [0-9]+' "$log" | cut -d' ' -f2 | sort -n | tail -n 1)
  corp=$(ls "$corpus" | wc -l)
  after=$(ls "$findings" | wc -l)
  echo "fuzz: $target: ${execs:-0} executions (${rate:-0}/s), cov ${cov:-?}, ft ${ft:-?}, corpus $corp inputs"
  total_execs=$((total_execs + ${execs:-0}))
  if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
    echo "fuzz: $target: FINDING (exit $rc), see $log:"
    grep -E '^(fuzz_(trace|decode):|==[0-9]+==ERROR|SUMMARY)' "$log" | head -n 5 | sed 's/^/  /'
    ls -t "$findings" | head -n 5 | sed "s|^|  $findings/|"
    status=1
  fi
done
echo "fuzz: $total_execs executions in total"

# Replay of saved inputs: trace-* through fuzz_trace, decode-* through fuzz_decode.
replay() {  # directory, must-pass (1) or report-only (0)
  for target in $TARGETS; do
    short=${target#fuzz_}
    for f in "$1"/"$short"-*; do
      [ -f "$f" ] || continue
      if "$BUILD_DIR/fuzz/$target" "$f" >"$BUILD_DIR/replay.log" 2>&1; then
        [ "$2" = 1 ] || echo "fuzz: open finding now passes: ${f#"$ROOT"/}"
      else
        if [ "$2" = 1 ]; then
          echo "fuzz: regression FAILS: ${f#"$ROOT"/}"
          grep -E '^(fuzz_(trace|decode):|==[0-9]+==ERROR|SUMMARY)' "$BUILD_DIR/replay.log" |
            head -n 3 | sed 's/^/  /'
          status=1
        else
          echo "fuzz: open finding still fails: ${f#"$ROOT"/}"
        fi
      fi
    done
  done
}
if [ "$CI" = 1 ] || [ -n "${FUZZ_REPLAY:-}" ]; then
  n=$(ls "$ROOT/fuzz/regressions" 2>/dev/null | grep -Ec '^(trace|decode)-' || true)
  echo "fuzz: replaying $n saved inputs"
  replay "$ROOT/fuzz/regressions" 1
  if [ -d "$ROOT/fuzz/regressions/open" ]; then replay "$ROOT/fuzz/regressions/open" 0; fi
fi
exit "$status"
