#!/usr/bin/env bash
# sign-windows.sh FILE...: signs Windows programs and libraries in place with Authenticode
# (osslsigncode, SHA-256) when a certificate and its key are given, and does nothing otherwise:
#   MORVIK_SIGN_CERT           the certificate (chain), PEM or DER
#   MORVIK_SIGN_KEY            its private key: a file (PEM or DER), or a PKCS#11 URI
#                              ("pkcs11:token=...;object=...;type=private") of a key in a token or HSM
#   MORVIK_SIGN_PKCS11_MODULE  the token's PKCS#11 module (a .so), needed with a pkcs11: key
#   MORVIK_SIGN_PKCS11_ENGINE  OpenSSL's PKCS#11 engine (default: libengine-pkcs11-openssl's)
#   MORVIK_SIGN_PASS_FILE      a file holding the key's password or the token's PIN, when it has one
#   MORVIK_SIGN_TIMESTAMP      an RFC 3161 time stamp server's URL
#   MORVIK_SIGN_REQUIRED=1     a release: fails unless certificate, key and time stamp server are
#                              given, and unless every file then carries a time-stamped signature
# A signature without a time stamp stops validating when the certificate expires; a release never
# ships one. The key never enters the repository or the command line; keep it outside the work tree.
set -euo pipefail
fail() { echo "sign-windows: $*" >&2; exit 1; }
required=${MORVIK_SIGN_REQUIRED:-0}
if [ -z "${MORVIK_SIGN_CERT:-}" ] || [ -z "${MORVIK_SIGN_KEY:-}" ]; then
  [ "$required" = 1 ] && fail "a release is signed: MORVIK_SIGN_CERT and MORVIK_SIGN_KEY must be given"
  echo "sign-windows: no certificate and key given (MORVIK_SIGN_CERT, MORVIK_SIGN_KEY): not signed: $*"
  exit 0
fi
[ "$required" = 1 ] && [ -z "${MORVIK_SIGN_TIMESTAMP:-}" ] &&
  fail "a release is time-stamped: MORVIK_SIGN_TIMESTAMP must name a time stamp server"

args=(-h sha256 -n "Orla Tessa OS Update" -certs "$MORVIK_SIGN_CERT")
case $MORVIK_SIGN_KEY in
  pkcs11:*)
    [ -n "${MORVIK_SIGN_PKCS11_MODULE:-}" ] || fail "a pkcs11: key needs MORVIK_SIGN_PKCS11_MODULE (the token's module)"
    engine=${MORVIK_SIGN_PKCS11_ENGINE:-$(find /usr/lib -path '*/engines-3/pkcs11.so' -print -quit)}
    [ -n "$engine" ] || fail "no PKCS#11 engine for OpenSSL (install libengine-pkcs11-openssl)"
    args+=(-pkcs11engine "$engine" -pkcs11module "$MORVIK_SIGN_PKCS11_MODULE" -key "$MORVIK_SIGN_KEY")
    ;;
  *) args+=(-key "$MORVIK_SIGN_KEY") ;;
esac
[ -n "${MORVIK_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$MORVIK_SIGN_PASS_FILE")
[ -n "${MORVIK_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$MORVIK_SIGN_TIMESTAMP")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
  # osslsigncode writes a new file and never over an existing one.
  rm -f "$work/signed" "$work/signature.pem" "$work/signature.txt"
  if ! osslsigncode sign "${args[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    fail "signing $file failed"
  fi
  if [ "$required" = 1 ]; then
    # The time stamp authority's token (TSTInfo) sits in the signature's unsigned attributes.
    osslsigncode extract-signature -pem -in "$work/signed" -out "$work/signature.pem" >/dev/null 2>&1 &&
      openssl asn1parse -in "$work/signature.pem" >"$work/signature.txt" 2>/dev/null &&
      grep -q ':id-smime-ct-TSTInfo$' "$work/signature.txt" || fail "$file was signed without a time stamp"
  fi
  cat "$work/signed" >"$file"
  echo "sign-windows: signed $file"
done
