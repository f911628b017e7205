#!/usr/bin/env bash
# Runs a command that speaks HTTPS to servers on 127.0.0.1 as it would to real ones: makes a test CA and a
# certificate for 127.0.0.1 signed by it, and runs the command in a mount namespace of its own in which the
# system's trust bundle also holds that CA (bind-mounted over it), so that libcurl verifies the servers with
# its ordinary settings. The command finds the files in VELTO_TEST_TLS_DIR (ca.pem, server.pem, server.key).
# Exits 77 (skipped) where no mount namespace can be made (not root, or no unshare).
set -euo pipefail
bundle=/etc/ssl/certs/ca-certificates.crt
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v openssl >/dev/null || [ ! -f "$bundle" ]; then
  echo "skipped: a private trust bundle needs root, unshare, openssl and $bundle"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Velto test CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
cat "$bundle" "$dir/ca.pem" >"$dir/bundle.crt"
export VELTO_TEST_TLS_DIR="$dir"
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here"
  exit 77
fi
unshare --mount --propagation private -- bash -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
  "$dir/bundle.crt" "$@"
