#!/usr/bin/env bash
# The stand-in server as a simulator beside a bare C server, every request different (bench/
# bare_load ... vary), whole processes in alternating rounds of one run each, 8 connections:
# without a script; with a script of 1,000 rules where only the last matches (999 on a field's
# value, which the server finds by that value), its reply fixed and then echoing a field; and
# with 1,000 rules on an element's number,
# which every request must try in turn. Prints each one's cycles per second and its ratio to the
# bare server (the median of rounds, and of each round's own ratio).
# Usage: bench/simulator_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
amount = "DataCustom/DParam[ParamName=Amount]/ParamVal"
last = {"reply": {"code": 0, "description": "Approved"}}
echo = {"reply": {"code": 0, "description": "Approved {{field:Seq}}"}}
valued = [{"match": {"field": {"Terminal": "T%d" % i}}, "reply": {"code": 5}} for i in range(999)]
numbers = [{"match": {"elements": {amount: {"gt": i}}}, "reply": {"code": 5}} for i in range(999)]
for name, rules in (("valued", valued + [last]), ("echoed", valued + [echo]),
                    ("numbers", numbers + [last])):
    with open("%s/%s.json" % (work, name), "w") as f:
        json.dump({"rules": rules}, f)
PY

bare_port="$(start bare "$build/bench/bare_server" 0 2)"
plain_port="$(start plain "$build/server/zdv-standin-server" --port 0 --quiet)"
valued_port="$(start valued "$build/server/zdv-standin-server" --port 0 --quiet --script "$work/valued.json")"
echoed_port="$(start echoed "$build/server/zdv-standin-server" --port 0 --quiet --script "$work/echoed.json")"
numbers_port="$(start numbers "$build/server/zdv-standin-server" --port 0 --quiet --script "$work/numbers.json")"

declare -A runs
for _ in $(seq "$rounds"); do
  for name in bare plain valued echoed numbers; do
    port_var="${name}_port"
    runs[$name]+=" $(rate "$build/bench/bare_load" "${!port_var}" 8 "$cycles" vary)"
  done
done
# Each answer must be the last rule's: a script that matched nothing would flatter the figure.
reply="$(printf '<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth><UserName>u</UserName><UserPassword></UserPassword></NAuth><NType>ATM_POS Transaction</NType><DataStandard><ZDVModuleName>ATM01</ZDVModuleName></DataStandard><DataCustom><DParam><ParamName>Seq</ParamName><ParamVal>7</ParamVal></DParam></DataCustom></NData>\0' |
  python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.sendall(sys.stdin.buffer.read()); print(s.recv(512).decode())' "$echoed_port")"
case "$reply" in *"Approved 7"*) ;; *) echo "the 1,000-rule script did not answer with its last rule: $reply" >&2; exit 1 ;; esac

mb="$(median ${runs[bare]})"
printf 'bare server:                 %8.0f/s\n' "$mb"
for name in plain valued echoed numbers; do
  case "$name" in
    plain) label="stand-in, no script:";;
    valued) label="1,000 rules on a value:";;
    echoed) label="the same, the reply echoing:";;
    numbers) label="1,000 rules on a number:";;
  esac
  mo="$(median ${runs[$name]})"
  pr="$(paired "${runs[$name]# }" "${runs[bare]# }")"
  python3 -c "print('%-28s %8.0f/s  ratio %.3f  (paired rounds %.3f)' % ('$label', $mo, $mo / $mb, $pr))"
done
