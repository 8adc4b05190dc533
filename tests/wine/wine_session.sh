#!/bin/sh
# Starts or stops the Wine server that every test of the Windows build shares: one start-up of the
# server for the whole run, in a prefix of the build tree. The prefix is made on the first run.
#   wine_session.sh start|stop
set -e
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
case "$1" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init < /dev/null > /dev/null 2>&1
      wineserver --wait < /dev/null > /dev/null 2>&1
    fi
    # A server still running from an earlier program would refuse a second one: it goes first.
    wineserver --kill > /dev/null 2>&1 || true
    wineserver --wait > /dev/null 2>&1 || true
    # Detached from the test runner's pipes, which it would otherwise keep open.
    wineserver --persistent < /dev/null > /dev/null 2>&1
    # The first program of a server starts Wine's own services, which outlive it holding its
    # standard streams: a program of no output starts them here, away from the tests' pipes.
    wine cmd.exe /c exit < /dev/null > /dev/null 2>&1
    ;;
  stop)
    wineserver --kill || true
    ;;
esac
