#!/bin/sh
# Starts or stops a persistent wineserver for the prefix in WINEPREFIX. Wine's background
# services keep the standard handles of whoever started them, so everything goes to a log file.
# WINELOADER, where set, is the loader that makes the prefix (wine64 for a 64-bit one).
set -u
log="${WINEPREFIX:?}.log"
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >>"$log" 2>&1
    # Creates the prefix on the first run (about half a minute), otherwise returns at once.
    "${WINELOADER:-wine}" wineboot.exe -i </dev/null >>"$log" 2>&1
    exit 0
    ;;
stop)
    wineserver -k </dev/null >>"$log" 2>&1
    exit 0
    ;;
*)
    echo "usage: wine_server.sh start|stop" >&2
    exit 2
    ;;
esac
