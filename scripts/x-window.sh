# Sourced: the tool's window on the X display, for the scripts that start the tool and watch it.

# window_titled TITLE: the id of the visible window with exactly this title; nothing when none.
window_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }

# await_window TITLE PID SECONDS: prints the id of the window titled TITLE once it shows. Status 1
# when process PID ends first, 2 when the time is up.
await_window() {
  local id
  for _ in $(seq $(($3 * 10))); do
    id=$(window_titled "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 2
}

# await_logo WINDOW SHOT TRIES: a window paints after it is mapped, so screenshots it into SHOT
# every 0.2 s until the panel's red (the logo's background) shows; status 1 when it never does.
await_logo() {
  local red
  for _ in $(seq "$3"); do
    import -window "$1" "$2"
    red=$(convert "$2" -fill black +opaque '#B31515' -fill white -opaque '#B31515' -format '%[fx:int(mean*w*h)]' info:)
    [ "$red" -gt 2000 ] && return 0
    sleep 0.2
  done
  return 1
}
