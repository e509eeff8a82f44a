# Sourced by the harnesses that run `node --test`.
#
# node_test_reporters NAME [RUNNING]: sets the array `reporters` to the
# options of `node --test` that show the usual report on standard output and,
# when TW_TEST_FAILURES_DIR is set (scripts/stress.sh sets it), also write
# each failed test, one a line, to TW_TEST_FAILURES_DIR/NAME.txt. Given
# RUNNING, they also write to that file what runs now, each time a test
# begins or ends (running-reporter.mjs): its last line names the case a run
# stopped by a time limit was in.
node_test_reporters() {
  reporters=()
  local lib
  lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  [ -z "${2:-}" ] || reporters+=("--test-reporter=$lib/running-reporter.mjs" "--test-reporter-destination=$2")
  [ -z "${TW_TEST_FAILURES_DIR:-}" ] ||
    reporters+=("--test-reporter=$lib/failures-reporter.mjs" "--test-reporter-destination=$TW_TEST_FAILURES_DIR/$1.txt")
  # A reporter named on the command line replaces node's own report.
  ((${#reporters[@]} == 0)) || reporters=(--test-reporter=spec --test-reporter-destination=stdout "${reporters[@]}")
}
