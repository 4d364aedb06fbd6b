#!/usr/bin/env bash
# Signs an update package for orvex's self-update: FILE.sig holds the Ed25519
# signature of the file's SHA-512 digest. Prints the public key as config.ini's
# UPDATE_PUBLIC_KEY wants it (64 hexadecimal digits).
#   sign-package.sh KEY.pem FILE
set -euo pipefail
key=${1:?Ed25519 private key (PEM)}
file=${2:?package}
digest=$(mktemp)
trap 'rm -f "$digest"' EXIT
openssl dgst -sha512 -binary "$file" >"$digest"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$digest" -out "$file.sig"
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | xxd -p -c 64 | tr a-f A-F
