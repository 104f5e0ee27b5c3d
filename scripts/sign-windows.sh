#!/usr/bin/env bash
# sign-windows.sh FILE...: signs Windows programs in place with Authenticode (osslsigncode, SHA-256)
# when a certificate and its key are given, and does nothing otherwise:
#   MORVIK_SIGN_CERT       the certificate (chain), PEM or DER
#   MORVIK_SIGN_KEY        its private key, PEM or DER
#   MORVIK_SIGN_PASS_FILE  a file holding the key's password, when it has one
#   MORVIK_SIGN_TIMESTAMP  an RFC 3161 time stamp server's URL, when one is to be used
# The key never enters the repository or the command line; keep it outside the work tree.
set -euo pipefail
if [ -z "${MORVIK_SIGN_CERT:-}" ] || [ -z "${MORVIK_SIGN_KEY:-}" ]; then
  echo "sign-windows: no certificate and key given (MORVIK_SIGN_CERT, MORVIK_SIGN_KEY): not signed: $*"
  exit 0
fi
args=(-h sha256 -n "Orla Tessa OS Update" -certs "$MORVIK_SIGN_CERT" -key "$MORVIK_SIGN_KEY")
[ -n "${MORVIK_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$MORVIK_SIGN_PASS_FILE")
[ -n "${MORVIK_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$MORVIK_SIGN_TIMESTAMP")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
  # osslsigncode writes a new file and never over an existing one.
  rm -f "$work/signed"
  if ! osslsigncode sign "${args[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign-windows: signing $file failed" >&2
    exit 1
  fi
  cat "$work/signed" >"$file"
  echo "sign-windows: signed $file"
done
