# Sourced: signing as a release signs, offline and thrown away afterwards. In the folder $1 (made
# fresh): a throwaway certificate authority (ca.pem), a SoftHSM token "orla-sign" holding a
# code-signing key generated inside it (the key never exists as a file), the code-signing
# certificate the authority issued for that key (sign.pem), and a local RFC 3161 time stamp
# authority (tsa.pem) answering over HTTP on a free port of 127.0.0.1 (local_tsa.py, which runs
# `openssl ts -reply`). Exports SOFTHSM2_CONF and the MORVIK_SIGN_* variables that sign through
# the token's PKCS#11 URI and time-stamp at the local authority; the authority stops when the
# calling shell exits. verify_signed FILE checks a file's signature and time stamp against them.
morvik_signing=$1
rm -rf "$morvik_signing"
mkdir -p "$morvik_signing/tokens"
export SOFTHSM2_CONF=$morvik_signing/softhsm2.conf
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$morvik_signing/tokens" >"$SOFTHSM2_CONF"
morvik_pkcs11_module=$(find /usr/lib -name libsofthsm2.so -path '*softhsm*' -print -quit)
(
  set -euo pipefail
  cd "$morvik_signing"
  quiet() { "$@" >log 2>&1 || { cat log >&2; echo "signing-fixture: $1 failed" >&2; exit 1; }; }
  echo 4321 >pin
  quiet softhsm2-util --init-token --free --label orla-sign --so-pin 1234 --pin 4321
  quiet pkcs11-tool --module "$morvik_pkcs11_module" --token-label orla-sign --login --pin 4321 \
    --keypairgen --key-type rsa:2048 --id 01 --label code-signing
  quiet pkcs11-tool --module "$morvik_pkcs11_module" --token-label orla-sign --read-object --type pubkey \
    --id 01 -o public.der
  quiet openssl pkey -pubin -inform DER -in public.der -out public.pem
  quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout ca.key -out ca.pem \
    -subj "/CN=Orla Tessa throwaway test authority"
  # The authority certifies the token's public key; the request itself is only a carrier.
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout carrier.key -out sign.csr \
    -subj "/CN=Orla Tessa throwaway code signing"
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >sign.ext
  quiet openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -force_pubkey public.pem -extfile sign.ext -out sign.pem
  rm -f carrier.key
  printf 'extendedKeyUsage=critical,timeStamping\n' >tsa.ext
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Orla Tessa throwaway TSA"
  quiet openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile tsa.ext -out tsa.pem
)
python3 "$(dirname "${BASH_SOURCE[0]}")/local_tsa.py" "$morvik_signing/tsa.key" "$morvik_signing/tsa.pem" \
  "$morvik_signing/ca.pem" >"$morvik_signing/tsa.port" 2>"$morvik_signing/tsa.log" &
morvik_tsa_pid=$!
for _ in $(seq 100); do
  [ -s "$morvik_signing/tsa.port" ] && break
  sleep 0.1
done
[ -s "$morvik_signing/tsa.port" ] || { cat "$morvik_signing/tsa.log" >&2; echo "signing-fixture: the time stamp authority did not start" >&2; exit 1; }
# Stopped only by the shell that started it, as scripts/xvfb.sh does with its display.
trap '[ "$BASHPID" != '"$BASHPID"' ] || kill '"$morvik_tsa_pid"' 2>/dev/null || true; '"$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT\$//")" EXIT
export MORVIK_SIGN_CERT=$morvik_signing/sign.pem
export MORVIK_SIGN_KEY="pkcs11:token=orla-sign;object=code-signing;type=private"
export MORVIK_SIGN_PKCS11_MODULE=$morvik_pkcs11_module
export MORVIK_SIGN_PASS_FILE=$morvik_signing/pin
export MORVIK_SIGN_TIMESTAMP=http://127.0.0.1:$(cat "$morvik_signing/tsa.port")
echo "signing-fixture: key in SoftHSM token orla-sign, time stamps from $MORVIK_SIGN_TIMESTAMP"

# verify_signed FILE: a valid Authenticode signature by the token's key with a valid time stamp.
verify_signed() {
  osslsigncode verify -CAfile "$morvik_signing/ca.pem" -TSA-CAfile "$morvik_signing/ca.pem" -in "$1" \
    >"$morvik_signing/verify.log" 2>&1 &&
    grep -q '^Timestamp Server Signature verification: ok' "$morvik_signing/verify.log" &&
    grep -q 'Subject: /CN=Orla Tessa throwaway code signing' "$morvik_signing/verify.log"
}
