#!/bin/sh
# Runs one rank of an MPI job, the rank AOR_TEST_RANK (OMPI_COMM_WORLD_RANK) in a failing way:
#   AOR_TEST_ACTION=cap   under an address-space limit of AOR_TEST_BYTES (prlimit --as)
#   AOR_TEST_ACTION=fail  with every allocation above AOR_TEST_BYTES failing (AOR_TEST_LIBRARY
#                         preloaded)
#   AOR_TEST_ACTION=kill  killed (SIGKILL) AOR_TEST_SECONDS after it starts
# Every other rank runs as it is.
if [ "${OMPI_COMM_WORLD_RANK:-}" != "${AOR_TEST_RANK:-}" ]; then
  exec "$@"
fi
case "$AOR_TEST_ACTION" in
  cap)
    exec prlimit --as="$AOR_TEST_BYTES" "$@"
    ;;
  fail)
    export LD_PRELOAD="$AOR_TEST_LIBRARY" AOR_FAIL_MALLOC_ABOVE="$AOR_TEST_BYTES"
    exec "$@"
    ;;
  kill)
    # The shell's process id is the rank's once exec has replaced the shell.
    (sleep "$AOR_TEST_SECONDS" && kill -KILL $$) </dev/null >/dev/null 2>&1 &
    exec "$@"
    ;;
esac
echo "rank_wrapper.sh: unknown AOR_TEST_ACTION '$AOR_TEST_ACTION'" >&2
exit 99
