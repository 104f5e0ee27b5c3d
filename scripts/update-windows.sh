#!/usr/bin/env bash
# update-windows.sh [CASE...]: the whole update on the Windows program under Wine. For each case,
# orla-tessa-update.exe starts, the stand-in driver's host (tests/windows/standin) plugs in a
# simulated Orla Tessa with the case's options, Update is pressed with the mouse as a user presses
# it, and what the program showed is checked: every status text in order (the same as the Linux
# program's end-to-end tests), the gauge at 100 while erasing and while sending, the image the
# instrument received byte for byte and the OS it runs afterwards. Screenshots of the window when
# connected and when done land in build-windows/update-windows/CASE/.
#
# With DISPLAY set the window shows there (watch it); otherwise on a private Xvfb. Uses the
# caller's Wine prefix (WINEPREFIX) or makes a fresh one. Builds the Windows program first unless
# MORVIK_WINDOWS_BUILT=1. No cases named: all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MORVIK_WINDOWS_BUILD:-build-windows}
export MORVIK_WINDOWS_BUILD=$dir
source scripts/xvfb.sh
source scripts/x-window.sh
if [ -z "${WINEPREFIX:-}" ]; then
  source scripts/wine-env.sh "$PWD/$dir/wine-update"
fi
if [ "${MORVIK_WINDOWS_BUILT:-0}" != 1 ]; then
  scripts/build-windows.sh >/dev/null
fi

exe=$PWD/$dir/app/orla-tessa-update.exe
standin=$PWD/$dir/tests/windows/standin
image=$PWD/$dir/tools/orla_tessa_os.bin
out=$PWD/$dir/update-windows
title="Orla Tessa OS Update"
UpdateLimit=180 # seconds; reached only when a case fails

OsShown="Your current OS is v1.10."
Rebooting="Rebooting to update mode..."
Freeing="Freeing space for update..."
Sending="Sending update..."
Restarting="Restarting..."
Waiting="Waiting for reboot to complete..."
Completed="Update completed successfully."
LostContact="ERROR: Lost contact with instrument"
EraseRefused="ERROR: Synth refused to erase block 0: 1"
Timeout="ERROR: Timeout: No reply from synth"

# name | options of the instrument | the status texts from the connection on, in order | the last
# text ("" when it is the last of the list) | succeeds | OS afterwards | "prompt": the window is
# closed while the data go out and its quit prompt left open until the update has ended, then
# answered Yes, which ends the program; "ask": pressing Update asks whether to install the OS over
# the one the instrument runs, and the question's default, No, is taken: nothing is started
cases=(
  "FromTheNormalOS||$OsShown;$Rebooting;$Freeing;$Sending;$Restarting;$Waiting;$Completed||yes|112/228"
  "AlreadyInUpdateMode|--update-mode|$OsShown;$Freeing;$Sending;$Restarting;$Waiting;$Completed||yes|112/228"
  "UnpluggedDuringTheTransfer|--fault=CITDataBlock#100:leave|$OsShown;$Rebooting;$Freeing;$Sending|$LostContact|no|110/201"
  "EraseRefused|--fault=CITEraseBlock:fail|$OsShown;$Rebooting;$Freeing;$EraseRefused||no|110/201"
)
# As a real instrument, it comes back from each reboot under the device path it had.
cases+=("RebootUnderTheSamePath|--same-path|$OsShown;$Rebooting;$Freeing;$Sending;$Restarting;$Waiting;$Completed||yes|112/228")
# The instrument's return is taken in while the system's message box asks whether to quit.
cases+=("QuitPromptOpenUntilDone||$OsShown;$Rebooting;$Freeing;$Sending;$Restarting;$Waiting;$Completed||yes|112/228|prompt")
# An instrument that runs the same OS, or a newer one, is asked about first; No leaves it untouched.
NotStarted="The update was not started."
cases+=("SameOsDeclined|--os-version=112 --os-build=228|Your current OS is v1.12.||no|112/228|ask")
cases+=("NewerOsDeclined|--os-version=120 --os-build=300|Your current OS is v1.20.||no|120/300|ask")
# The display is asked what it can show before anything is erased; the answer never comes, and
# the request runs out of time (20 s, the program's own limit).
cases+=("DisplayRequestUnanswered|--fault=DisplayGetInfo:no-reply|$OsShown;$Rebooting;$Timeout||no|110/201")

fail() { echo "update-windows: $case_name: $*" >&2; exit 1; }

# The update journal's file in the prefix's user profile: %LOCALAPPDATA%\Morvik\Orla Tessa Update.
journal_file() {
  if [ -z "${journal:-}" ]; then
    local local_app_data
    local_app_data=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
    journal="$(winepath -u "$local_app_data")/Morvik/Orla Tessa Update/journal.jsonl"
  fi
  printf '%s' "$journal"
}
journal_lines() { [ -f "$(journal_file)" ] && wc -l <"$(journal_file)" || echo 0; }

# Waits up to $1 seconds until the command succeeds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

status_texts() { sed -n "s/^text $status_id //p" "$log"; }
has_text() { grep -qxF "text $status_id $1" "$log" 2>/dev/null; }
shows_in_log() { grep -q "^text [-0-9]* $1\$" "$log" 2>/dev/null; }
os_after() {
  local version build
  version=$(sed -n 's/^os_version=//p' "$case_dir/instrument.status" 2>/dev/null)
  build=$(sed -n 's/^os_build=//p' "$case_dir/instrument.status" 2>/dev/null)
  [ "$version/$build" = "$1" ]
}
# The highest gauge position while this text was the status.
gauge_peak() {
  awk -v id="$status_id" -v want="$1" '
    $1 == "text" && $2 == id { current = substr($0, length("text " id " ") + 1) }
    $1 == "gauge" && current == want && $2 > peak { peak = $2 }
    END { print peak + 0 }' "$log"
}
screenshot() {
  import -window "$window" "$case_dir/$1.png"
}

run_case() {
  IFS='|' read -r case_name options texts last succeeds os_expected prompt <<<"$1"
  case_dir=$out/$case_name
  rm -rf "$case_dir"
  mkdir -p "$case_dir"
  log=$case_dir/watch.log
  IFS=';' read -r -a expected <<<"$texts"
  [ -n "$last" ] || last=${expected[-1]}

  # The instrument's host first: it brings up the bus and Wine's device notices, which the
  # program must find running when it starts; the instrument is plugged in once the program runs.
  mkfifo "$case_dir/watch.in" "$case_dir/standin.in"
  local -a instrument_options=(--unplugged --reboot-delay=200
    "--status-file=$(winepath -w "$case_dir/instrument.status")" "--save-image=$(winepath -w "$case_dir/received.bin")")
  local -a extra=()
  [ -z "$options" ] || read -r -a extra <<<"$options"
  instrument_options+=("${extra[@]}")
  (cd "$standin" && exec wine orla-tessa-standin.exe "${instrument_options[@]}" \
    <"$case_dir/standin.in" >"$case_dir/standin.out" 2>&1) &
  host=$!
  exec {standin_in}>"$case_dir/standin.in"
  wait_for 60 grep -q 'ready' "$case_dir/standin.out" || fail "the instrument's host did not start: $(cat "$case_dir/standin.out")"

  MORVIK_WATCH_LOG=$(winepath -w "$log") wine "$exe" >"$case_dir/program.log" 2>&1 &
  program=$!
  (cd "$standin" && exec wine orla-tessa-watch.exe <"$case_dir/watch.in" >"$case_dir/watch.out" 2>&1) &
  watcher=$!
  exec {watch_in}>"$case_dir/watch.in"
  wait_for 90 grep -q '^button ' "$case_dir/watch.out" || fail "the watcher found no Update button: $(cat "$case_dir/watch.out")"
  find_window() { window=$(window_titled "$title"); [ -n "$window" ]; }
  wait_for 30 find_window || fail "no window \"$title\""

  echo plug >&"$standin_in"
  wait_for 60 grep -q 'plugged in' "$case_dir/standin.out" || fail "the instrument did not plug in: $(cat "$case_dir/standin.out")"

  local connected=${expected[0]}
  wait_for 60 shows_in_log "$(printf '%s' "$connected" | sed 's/[.[\*^$]/\\&/g')" ||
    fail "the program did not show \"$connected\"; it showed: $(cat "$log" 2>/dev/null)"
  status_id=$(grep -m1 -F " $connected" "$log" | cut -d' ' -f2)
  screenshot connected

  local journal_before
  journal_before=$(journal_lines)
  local started=$SECONDS pressed_at
  pressed_at=$(date +%s%N)
  # A click that lands before the button is enabled, or before Wine takes pointer input for the
  # window, does nothing: pressed again until the update shows that it started (a press on the
  # disabled button of a running update is ignored, as for a user).
  local presses=0
  local asked=""
  find_question() { asked=$(window_titled "Orla Update Tool"); [ -n "$asked" ]; }
  until [ "$(status_texts | wc -l)" -gt 1 ] || { [ "$prompt" = ask ] && find_question; }; do
    [ $presses -lt 20 ] || fail "pressing Update started nothing"
    # Where the button is now: asked afresh, as the window may have been laid out meanwhile.
    local answers
    answers=$(grep -c '^button ' "$case_dir/watch.out")
    echo where >&"$watch_in"
    wait_for 10 bash -c "[ \$(grep -c '^button ' '$case_dir/watch.out') -gt $answers ]" || fail "the watcher does not answer"
    read -r _ button_x button_y < <(grep '^button ' "$case_dir/watch.out" | tail -n 1)
    xdotool mousemove "$button_x" "$button_y" click 1
    presses=$((presses + 1))
    wait_for 3 bash -c "[ \$(grep -c '^text $status_id ' '$log') -gt 1 ]" || [ "$prompt" != ask ] || wait_for 3 find_question || true
  done
  if [ "$prompt" = ask ]; then
    import -window "$asked" "$case_dir/asked.png"
    # The question's default button is No.
    xdotool windowfocus --sync "$asked" key --clearmodifiers Return || true
    wait_for 30 shows_in_log "$(printf '%s' "$NotStarted" | sed 's/[.[\*^$]/\\&/g')" ||
      fail "declining showed no \"$NotStarted\"; it showed: $(cat "$log")"
    [ -z "$(window_titled "Orla Update Tool")" ] || fail "the question stayed open"
    last=$connected
  fi
  local prompt_window="" prompted_at=0
  if [ "$prompt" = prompt ]; then
    wait_for $UpdateLimit has_text "$Sending" || fail "no \"$Sending\"; shown: $(status_texts | tr '\n' '|')"
    xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 || true
    find_prompt() { prompt_window=$(window_titled "Orla Update Tool"); [ -n "$prompt_window" ]; }
    wait_for 30 find_prompt || fail "closing the window during the update asked nothing"
    prompted_at=$(wc -l <"$log")
    screenshot prompt
  fi
  wait_for $UpdateLimit has_text "$last" || fail "no \"$last\" within $UpdateLimit s; shown: $(status_texts | tr '\n' '|')"
  update_ms=$((($(date +%s%N) - pressed_at) / 1000000))
  screenshot done
  if [ -n "$prompt_window" ]; then
    # Still asking, and the update went on under it to its end.
    [ -n "$(window_titled "Orla Update Tool")" ] || fail "the quit prompt went away by itself"
    [ "$(tail -n +"$((prompted_at + 1))" "$log" | grep -cxF "text $status_id $last")" -ge 1 ] ||
      fail "\"$last\" came before the prompt was open"
  fi

  mapfile -t shown < <(status_texts | sed -n "/^$(printf '%s' "$connected" | sed 's/[.[\*^$]/\\&/g')\$/,\$p")
  local want=("${expected[@]}")
  [ "$last" = "${expected[-1]}" ] || want+=("$last")
  if [ "$last" = "${expected[-1]}" ]; then
    [ "${shown[*]}" = "${want[*]}" ] || fail "texts differ: shown $(printf '[%s] ' "${shown[@]}"), expected $(printf '[%s] ' "${want[@]}")"
  else
    # A lost contact may come after other error texts: the listed ones first, the last one last.
    [ "${shown[*]:0:${#expected[@]}}" = "${expected[*]}" ] && [ "${shown[-1]}" = "$last" ] ||
      fail "texts differ: shown $(printf '[%s] ' "${shown[@]}"), expected $(printf '[%s] ' "${expected[@]}") then [$last]"
  fi
  if [ "$succeeds" = yes ]; then
    [ "$(gauge_peak "$Freeing")" = 100 ] || fail "the gauge reached $(gauge_peak "$Freeing") while erasing"
    [ "$(gauge_peak "$Sending")" = 100 ] || fail "the gauge reached $(gauge_peak "$Sending") while sending"
  fi

  wait_for 30 os_after "$os_expected" || fail "the instrument runs $(grep -E '^os_(version|build)=' "$case_dir/instrument.status" | tr '\n' ' '), not $os_expected"
  if [ "$succeeds" = yes ]; then
    grep -qx 'images_received=1' "$case_dir/instrument.status" || fail "the instrument received no whole image"
    cmp -s "$case_dir/received.bin" "$image" || fail "the instrument received other bytes than the carried image"
  else
    grep -qx 'images_received=0' "$case_dir/instrument.status" || fail "the instrument received an image"
  fi
  # Every update that ran left one record in the journal, with the instrument's serial number and
  # its result; one that was declined left none.
  local records=$(($(journal_lines) - journal_before))
  if [ "$prompt" = ask ]; then
    [ "$records" -eq 0 ] || fail "a declined update left $records journal records"
  else
    [ "$records" -eq 1 ] || fail "the update left $records records in $(journal_file)"
    local record
    record=$(tail -n 1 "$(journal_file)")
    [[ "$record" == *'"serial":"OT-000001"'* ]] || fail "the journal's record names no instrument: $record"
    local result=failed
    [ "$succeeds" != yes ] || result=done
    [[ "$record" == *"\"result\":\"$result\""* ]] || fail "the journal's record is not \"$result\": $record"
  fi
  if [ "$prompt" = ask ]; then
    grep -qx 'restarts=0' "$case_dir/instrument.status" || fail "the instrument declined was restarted"
    grep -qx 'mode=os' "$case_dir/instrument.status" || fail "the instrument declined is not in its OS: $(cat "$case_dir/instrument.status")"
  fi

  # Closing the window as a user would ends the program (the open prompt: answered Yes, its
  # default button); then the instrument and the watcher.
  if [ -n "$prompt_window" ]; then
    xdotool windowfocus --sync "$prompt_window" key --clearmodifiers Return || true
  else
    xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 || true
  fi
  wait_for 30 bash -c "! kill -0 $program 2>/dev/null" || { kill "$program"; fail "the program did not end when closed"; }
  wait "$program" || fail "the program exited with status $?"
  echo quit >&"$standin_in"
  exec {standin_in}>&- {watch_in}>&-
  wait "$host" || fail "the instrument's host failed: $(cat "$case_dir/standin.out")"
  wait "$watcher" || true
  echo "update-windows: $case_name: passed in $((SECONDS - started)) s (the update took $update_ms ms)"
}

wanted=("$@")
windows_ms=""
ran=0
all_started=$SECONDS
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then
    run_case "$entry"
    ran=$((ran + 1))
    [ "$name" != FromTheNormalOS ] || windows_ms=$update_ms
  fi
done

echo "update-windows: $ran cases passed in $((SECONDS - all_started)) s"

# The same update by the Linux program against orla-tessa-sim, when its build is at hand: the
# figure beside the one under Wine, from one run.
linux_e2e=${MORVIK_LINUX_BUILD:-build}/tests/e2e/e2e_test
if [ -n "$windows_ms" ] && [ -x "$linux_e2e" ]; then
  linux_ms=$("$linux_e2e" --gtest_filter='EndToEnd/UpdateCaseTest.*/FromTheNormalOS' 2>&1 |
    sed -n 's/^\[ *OK \] .*FromTheNormalOS.* (\([0-9]*\) ms)$/\1/p')
  echo "update-windows: the whole update from the normal OS: ${windows_ms} ms under Wine against the stand-in" \
    "driver (Update pressed to \"$Completed\"), ${linux_ms:-?} ms for the Linux program against orla-tessa-sim" \
    "(its end-to-end case, window opened to the same text)"
fi
