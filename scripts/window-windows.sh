#!/usr/bin/env bash
# window-windows.sh EXE OUTDIR: the Windows program's window under Wine (WINEPREFIX and DISPLAY set
# by the caller) in English and German (LANG), at 100 % and 200 % (the prefix's LogPixels), each
# checked from its screenshot (OUTDIR/windows-<lang>-<scale>x.png): the panel's texts at 4.5:1 or
# better against its red, the window twice the size at 200 %, and the title in the language asked
# for, which the program reads from the catalogs it carries.
set -euo pipefail
exe=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
fail() { echo "window-windows: $*" >&2; exit 1; }
source "$here/x-window.sh"

set_dpi() { # dots per inch of the prefix's screen: 96 is 100 %
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
    /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}
trap 'set_dpi 96' EXIT

one() { # lang LANG title scale
  local lang=$1 locale=$2 title=$3 scale=$4
  local shot="$out/windows-$lang-${scale}x.png"
  LANG=$locale LC_ALL=$locale wine "$exe" >"$shot.log" 2>&1 &
  local pid=$! window
  window=$(await_window "$title" "$pid" 60) || {
    [ $? -eq 1 ] && { cat "$shot.log" >&2; fail "$lang ${scale}x: no window \"$title\""; }
    kill "$pid"
    fail "$lang ${scale}x: no window \"$title\" within a minute"
  }
  local verdict=""
  for _ in $(seq 50); do
    sleep 0.2
    import -window "$window" "$shot"
    if verdict=$(convert "$shot" -depth 8 ppm:- | /usr/bin/python3 "$here/../tests/windows/panel_pixels.py" "$scale"); then
      break
    fi
  done
  xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 || kill "$pid"
  wait "$pid" || true
  [ -n "$verdict" ] && ! grep -q '^FAIL' <<<"$verdict" || fail "$lang ${scale}x: $verdict (see $shot)"
  echo "window-windows: $lang ${scale}x: $verdict"
}

for scale in 1 2; do
  set_dpi $((96 * scale))
  one en C.UTF-8 "Orla Tessa OS Update" "$scale"
  one de de_DE.UTF-8 "Orla Tessa OS-Update" "$scale"
done
