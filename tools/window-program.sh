#!/usr/bin/env bash
# The window program as the WebKit driver starts it for a test: runs
# $CORVANE_WINDOW_PROGRAM and writes its exit status when it ends, for the
# test to read (the driver, its parent, tells nobody), into
# $CORVANE_WINDOW_STATUS_DIR/program-status.<the driver's process id>.
# The test closes the window and waits for this status before it stops the
# driver's process group (a signal in the program's shutdown would end it
# unheard); a stop that comes first reaches the program too, and this shell
# waits for the program's end before it acts on the signal.
trap : TERM INT HUP
status=0
"$CORVANE_WINDOW_PROGRAM" "$@" || status=$?
# A builtin alone from here on: a program started now would take the
# group's signal. One write, whose newline the test waits for.
echo "$status" >"$CORVANE_WINDOW_STATUS_DIR/program-status.$PPID"
exit "$status"
