# Sourced: a fresh Wine prefix for this run (WINEPREFIX), booted once so that every later start of
# a Windows program reuses it. Kept under the given folder (default build-windows/wine) and its
# server stopped when the calling shell exits. Wine programs that open windows need DISPLAY.
morvik_wine_dir=${1:-$PWD/build-windows/wine}
export WINEPREFIX=$morvik_wine_dir/prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installer would ask on screen.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$morvik_wine_dir"
mkdir -p "$morvik_wine_dir"
morvik_wine_boot_start=$SECONDS
if ! wine wineboot --init >"$morvik_wine_dir/boot.log" 2>&1 || ! wineserver -w; then
  echo "wine-env: booting the Wine prefix failed:" >&2
  cat "$morvik_wine_dir/boot.log" >&2
  return 1 2>/dev/null || exit 1
fi
echo "wine-env: fresh Wine prefix in $((SECONDS - morvik_wine_boot_start)) s ($WINEPREFIX)"
# The trap it chains may be one a subshell sees of its parent's: each part runs only in the shell
# that set it, so that a case run in a subshell leaves its caller's display and prefix alone.
trap '[ "$BASHPID" != '"$BASHPID"' ] || WINEPREFIX='"$WINEPREFIX"' wineserver -k 2>/dev/null || true; '"$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT\$//")" EXIT
