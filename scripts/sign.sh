#!/usr/bin/env bash
# Signs already built Windows files (corvanta.exe, corvanta-call.exe, the installer) in place with
# an Authenticode signature, using osslsigncode and the vendor's own code-signing certificate.
#
#   CORVANTA_SIGN_PFX=/secure/vendor.p12 CORVANTA_SIGN_PASSWORD=... \
#   [CORVANTA_SIGN_TIMESTAMP=http://timestamp.example] scripts/sign.sh FILE...
#
# CORVANTA_SIGN_PFX       the PKCS#12 file holding the certificate, its chain and the private key
# CORVANTA_SIGN_PASSWORD  its password; handed to osslsigncode on its standard input, so it is never
#                         on a command line (which every user of the machine can read) nor in a log
# CORVANTA_SIGN_TIMESTAMP optional RFC 3161 time-stamping server; a time-stamped signature stays
#                         valid after the certificate expires
#
# Without CORVANTA_SIGN_PFX the files are left unsigned, as an ordinary build leaves them, and the
# script says so and succeeds. Exit status: 0 signed (or left unsigned), 1 a signature failed,
# 2 usage. A failed file is left as it was.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: scripts/sign.sh FILE... (CORVANTA_SIGN_PFX and CORVANTA_SIGN_PASSWORD from the environment)" >&2
  exit 2
fi

pfx="${CORVANTA_SIGN_PFX:-}"
if [[ -z "$pfx" ]]; then
  for file in "$@"; do
    echo "sign: $(basename -- "$file") left unsigned (CORVANTA_SIGN_PFX is not set)"
  done
  exit 0
fi
if [[ ! -f "$pfx" || ! -r "$pfx" ]]; then
  echo "sign: the PKCS#12 file $pfx (CORVANTA_SIGN_PFX) is not a readable file" >&2
  exit 2
fi
if [[ -z "${CORVANTA_SIGN_PASSWORD+set}" ]]; then
  echo "sign: CORVANTA_SIGN_PASSWORD is not set (an empty password is given as an empty value)" >&2
  exit 2
fi
if ! command -v osslsigncode >/dev/null; then
  echo "sign: osslsigncode was not found (Debian's package osslsigncode)" >&2
  exit 2
fi

timestamp=()
if [[ -n "${CORVANTA_SIGN_TIMESTAMP:-}" ]]; then
  timestamp=(-ts "$CORVANTA_SIGN_TIMESTAMP")
fi

status=0
for file in "$@"; do
  if [[ ! -f "$file" ]]; then
    echo "sign: $file is not a file" >&2
    status=1
    continue
  fi
  # The signature goes to a file beside the original, which replaces it only when signing
  # succeeded, so a failure never leaves a half-written program behind.
  signed="$file.signing"
  rm -f -- "$signed"
  # printf is a shell builtin: the password reaches osslsigncode through a pipe, never as an
  # argument of a process.
  if output=$(printf '%s' "$CORVANTA_SIGN_PASSWORD" |
      osslsigncode sign -pkcs12 "$pfx" -readpass /dev/stdin -h sha256 -n "Corvanta" \
        "${timestamp[@]}" -in "$file" -out "$signed" 2>&1); then
    mv -f -- "$signed" "$file"
    echo "sign: signed $(basename -- "$file")${timestamp:+ (time-stamped)}"
  else
    rm -f -- "$signed"
    # osslsigncode does not print the password; should a later version echo it, it is cut out.
    if [[ -n "$CORVANTA_SIGN_PASSWORD" ]]; then output="${output//"$CORVANTA_SIGN_PASSWORD"/(password)}"; fi
    echo "sign: signing $file failed: ${output//$'\n'/ }" >&2
    status=1
  fi
done
exit "$status"
