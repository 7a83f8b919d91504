#!/usr/bin/env bash
# TLS beside the plainest C loops that use OpenSSL the same way, whole processes on loopback, in
# alternating rounds of one run each, by the wall clock:
#   zdv-notify --tls (a full handshake per cycle) beside plain_tls_load, both against the bare
#   TLS server; the same with --tls-resume beside plain_tls_load resume;
#   the stand-in server with --tls-cert beside plain_tls_server, both under plain_tls_load.
# Prints each ratio and the paired-round median. Certificates are made here, in a scratch folder.
# Usage: bench/tls_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES] [CONNECTIONS]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-5}"
cycles="${3:-4000}"
conns="${4:-8}"
source "$(dirname "$0")/rounds.sh"

ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=bench CA" -keyout "$work/ca.key" \
  -out "$work/ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj /CN=localhost -keyout "$work/server.key" -out "$work/server.csr" \
  2>/dev/null
echo "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

# A blocking handshake holds its thread while the client works: a thread per connection, so the
# bare server never makes the clients wait for a free one.
bare_port="$(start bare "$build/bench/plain_tls_server" 0 "$conns" "$work/server.pem" "$work/server.key")"
ours_port="$(start ours "$build/server/zdv-standin-server" --port 0 --quiet \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key")"
ca="$work/ca.pem"

report() {  # report WHAT OURS... -- BARE...: the medians, their ratio and the paired median
  local what="$1" o=() b=()
  shift
  local split=0 ours=() bare=()
  for a in "$@"; do
    if [ "$a" = -- ]; then split=1; elif [ $split = 0 ]; then ours+=("$a"); else bare+=("$a"); fi
  done
  for _ in $(seq "$rounds"); do
    o+=("$(wall_rate "$cycles" "${ours[@]}")")
    b+=("$(wall_rate "$cycles" "${bare[@]}")")
  done
  local mo mb pr
  mo="$(median "${o[@]}")"; mb="$(median "${b[@]}")"; pr="$(paired "${o[*]}" "${b[*]}")"
  python3 -c "print('%-34s ours %7.0f/s  plain C %7.0f/s  ratio %.3f  (paired rounds %.3f)' % ('$what', $mo, $mb, $mo / $mb, $pr))"
}

echo "-- $cycles cycles, $conns connections, $rounds rounds"
report "client, full handshake" \
  "$build/cli/zdv-notify" --server 127.0.0.1 --port "$bare_port" --tls --ca "$ca" \
  --count "$cycles" --concurrency "$conns" -- \
  "$build/bench/plain_tls_load" "$bare_port" "$conns" "$cycles" "$ca"
report "client, resumed sessions" \
  "$build/cli/zdv-notify" --server 127.0.0.1 --port "$bare_port" --tls --ca "$ca" --tls-resume \
  --count "$cycles" --concurrency "$conns" -- \
  "$build/bench/plain_tls_load" "$bare_port" "$conns" "$cycles" "$ca" resume
report "server, full handshake" \
  "$build/bench/plain_tls_load" "$ours_port" "$conns" "$cycles" "$ca" -- \
  "$build/bench/plain_tls_load" "$bare_port" "$conns" "$cycles" "$ca"
report "server, resumed sessions" \
  "$build/bench/plain_tls_load" "$ours_port" "$conns" "$cycles" "$ca" resume -- \
  "$build/bench/plain_tls_load" "$bare_port" "$conns" "$cycles" "$ca" resume
