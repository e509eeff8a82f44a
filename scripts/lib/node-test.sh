# Sourced by the harnesses that run `node --test`.
#
# node_test_reporters NAME: sets the array `reporters` to the options of
# `node --test` that show the usual report on standard output and, when
# TW_TEST_FAILURES_DIR is set (scripts/stress.sh sets it), also write each
# failed test, one a line, to TW_TEST_FAILURES_DIR/NAME.txt.
node_test_reporters() {
  reporters=()
  [ -n "${TW_TEST_FAILURES_DIR:-}" ] || return 0
  local lib
  lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  reporters=(
    --test-reporter=spec --test-reporter-destination=stdout
    "--test-reporter=$lib/failures-reporter.mjs" "--test-reporter-destination=$TW_TEST_FAILURES_DIR/$1.txt"
  )
}
