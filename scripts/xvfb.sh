# Sourced: gives the caller a display. Starts a private Xvfb when none is set and stops it on exit.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] || { MORVIK_XVFB_DISPLAY=":$n"; break; }
  done
  # -noreset: a server that resets whenever its last client leaves refuses a program that
  # connects meanwhile, and tests start and end programs all the time.
  Xvfb "$MORVIK_XVFB_DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  MORVIK_XVFB_PID=$!
  export DISPLAY="$MORVIK_XVFB_DISPLAY"
  # Stopped only by the shell that started it: a subshell that chains the EXIT trap it sees (as
  # wine-env.sh does) would otherwise stop the server for the cases that follow.
  trap '[ "$BASHPID" != '"$BASHPID"' ] || kill '"$MORVIK_XVFB_PID"' 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
