#!/usr/bin/env bash
# release_refusals.sh SOURCE WORK: scripts/package.sh --release refuses, before it builds or
# empties anything, each value a release cannot do without; one row for each. Every row starts
# from a complete set of values and takes one away or spoils it.
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
touch "$work/cert.pem" "$work/key.pem"
fail() { echo "release_refusals: $*" >&2; exit 1; }
default_generic=$(sed -n 's/^set(MORVIK_GUID_USB_GENERIC "\([^"]*\)".*/\1/p' "$src/usb/CMakeLists.txt")
[ -n "$default_generic" ] || fail "no default interface class in usb/CMakeLists.txt"
default_upper_braced="{$(tr 'a-f' 'A-F' <<<"$default_generic")}"

complete=(
  MORVIK_GUID_USB_GENERIC=01234567-89ab-cdef-0123-456789abcdef
  MORVIK_GUID_USB_TRACE=11234567-89ab-cdef-0123-456789abcdef
  MORVIK_GUID_USB_LEGACY=21234567-89ab-cdef-0123-456789abcdef
  "MORVIK_SIGN_CERT=$work/cert.pem"
  "MORVIK_SIGN_KEY=$work/key.pem"
  MORVIK_SIGN_TIMESTAMP=http://127.0.0.1:9/
)
# row | the change to the complete set | what the refusal names
rows=(
  "no generic class|MORVIK_GUID_USB_GENERIC=|MORVIK_GUID_USB_GENERIC"
  "no trace class|MORVIK_GUID_USB_TRACE=|MORVIK_GUID_USB_TRACE"
  "no legacy class|MORVIK_GUID_USB_LEGACY=|MORVIK_GUID_USB_LEGACY"
  "the stand-in's generic class|MORVIK_GUID_USB_GENERIC=$default_generic|other than our default"
  "the stand-in's class, braced and in capitals|MORVIK_GUID_USB_GENERIC=$default_upper_braced|other than our default"
  "no certificate|MORVIK_SIGN_CERT=|MORVIK_SIGN_CERT"
  "a certificate that is no file|MORVIK_SIGN_CERT=$work/missing.pem|MORVIK_SIGN_CERT to be a file"
  "no key|MORVIK_SIGN_KEY=|MORVIK_SIGN_KEY"
  "a key that is no file|MORVIK_SIGN_KEY=$work/missing.pem|MORVIK_SIGN_KEY to be a file"
  "a token's key without its module|MORVIK_SIGN_KEY=pkcs11:token=t;object=k;type=private|MORVIK_SIGN_PKCS11_MODULE"
  "no time stamp server|MORVIK_SIGN_TIMESTAMP=|MORVIK_SIGN_TIMESTAMP"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name change named <<<"$row"
  mkdir -p "$work/release"
  touch "$work/release/left-alone"
  status=0
  env -u MORVIK_SIGN_PKCS11_MODULE -u MORVIK_SIGN_PASS_FILE "${complete[@]}" "$change" \
    MORVIK_RELEASE_BUILD="$work/release" "$src/scripts/package.sh" --release windows \
    >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || { cat "$work/out" >&2; fail "$name: status $status, not 2"; }
  grep -qF -- "$named" "$work/out" || { cat "$work/out" >&2; fail "$name: the refusal does not name $named"; }
  [ -f "$work/release/left-alone" ] || fail "$name: the release folder was emptied before the refusal"
  echo "release_refusals: $name: refused ($(head -n 1 "$work/out"))"
done
