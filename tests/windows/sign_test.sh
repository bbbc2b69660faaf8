#!/usr/bin/env bash
# scripts/sign.sh against a throwaway CA and code-signing certificate made here with OpenSSL: every
# built file (corvanta.exe, corvanta-call.exe, the installer) is signed and its signature verifies
# against that CA with osslsigncode; a changed byte breaks it; the password is on no command line
# and in no output; without a certificate the files stay as built; a wrong password signs nothing.
#   sign_test.sh SIGN_SCRIPT FILE...
set -euo pipefail

sign="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

password='pw-Zq81 "quoted" $HOME'
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Corvanta Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Corvanta Test Signer" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout fd:3 3<<<"$password"

# osslsigncode behind a recorder of its arguments, to show the password is never one of them.
mkdir bin
cat >bin/osslsigncode <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/arguments"
exec $(command -v osslsigncode) "\$@"
EOF
chmod +x bin/osslsigncode

files=()
for built in "$@"; do
  cp -- "$built" "$work/$(basename -- "$built")"
  files+=("$work/$(basename -- "$built")")
done

# Without a certificate: nothing changes.
if ! output=$(env -u CORVANTA_SIGN_PFX "$sign" "${files[@]}" 2>&1); then fail "unsigned run failed: $output"; fi
index=0
for built in "$@"; do
  cmp -s "$built" "${files[$index]}" || fail "$(basename -- "$built") changed without a certificate"
  index=$((index + 1))
done
grep -q "left unsigned" <<<"$output" || fail "the unsigned run does not say so: $output"

# A wrong password: refused, each file left as built.
if output=$(PATH="$work/bin:$PATH" CORVANTA_SIGN_PFX=signer.p12 CORVANTA_SIGN_PASSWORD=wrong "$sign" "${files[0]}" 2>&1); then
  fail "a wrong password signed: $output"
fi
cmp -s "$1" "${files[0]}" || fail "a failed signing changed the file"
[[ ! -e "${files[0]}.signing" ]] || fail "a failed signing left its output behind"

# Signed with the right password, each signature verifies against the throwaway CA.
start=$(date +%s%N)
if ! output=$(PATH="$work/bin:$PATH" CORVANTA_SIGN_PFX=signer.p12 CORVANTA_SIGN_PASSWORD="$password" "$sign" "${files[@]}" 2>&1); then
  fail "signing failed: $output"
fi
echo "signed ${#files[@]} files in $(( ($(date +%s%N) - start) / 1000000 )) ms"
grep -qF -- "$password" <<<"$output" && fail "the password is in the output"
grep -qF -- "$password" arguments && fail "the password is on osslsigncode's command line"
grep -q -- "-readpass /dev/stdin" arguments || fail "osslsigncode was not given the password on its standard input"
index=0
for built in "$@"; do
  file="${files[$index]}"
  index=$((index + 1))
  echo "$(basename -- "$file"): $(stat -c %s "$built") bytes unsigned, $(stat -c %s "$file") signed"
  cmp -s "$built" "$file" && fail "$(basename -- "$file") was not signed"
  if ! verified=$(osslsigncode verify -CAfile ca.pem -in "$file" 2>&1); then
    fail "$(basename -- "$file") does not verify: $verified"
    continue
  fi
  grep -q "Signer's certificate:" <<<"$verified" && grep -q "Corvanta Test Signer" <<<"$verified" ||
    fail "$(basename -- "$file") is not signed by the test signer: $verified"
  # Against another CA the same signature is not trusted.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj "/CN=Other CA" 2>/dev/null
  osslsigncode verify -CAfile other.pem -in "$file" >/dev/null 2>&1 && fail "$(basename -- "$file") verifies against a foreign CA"

  # One byte changed in the middle of the signed content: the digest no longer matches.
  size=$(stat -c %s "$file")
  offset=$((size / 3))
  cp -- "$file" tampered
  byte=$(od -An -tu1 -j "$offset" -N1 tampered | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of=tampered bs=1 seek="$offset" conv=notrunc status=none
  osslsigncode verify -CAfile ca.pem -in tampered >/dev/null 2>&1 && fail "$(basename -- "$file") with a changed byte still verifies"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all signatures made, verified, and broken by a changed byte"
