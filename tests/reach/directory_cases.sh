# The directory's cases of reach_test.sh (sourced by it): a dhtnode bootstrap
# node on the internet bridge, senders and recipients with
# dovrane.directory.bootstrap set to it, and slips that outlive the address
# or port they name.

readonly DHT_ADDRESS=11.0.0.100 DHT_PORT=4222
readonly HOSTILE_RECORDS="${REACH_HOSTILE_RECORDS:-$(dirname "$DOVRANE")/reach_hostile_records}"

# start_dhtnode: Debian's dhtnode on the host out there, with no bootstrap
# of its own (it listens on every address of its namespace: the internet's
# only), once per run.
dhtnode_pid=
start_dhtnode() {
  [ -n "$dhtnode_pid" ] && kill -0 "$dhtnode_pid" 2>/dev/null && return 0
  command -v dhtnode >/dev/null || skip "dhtnode is not installed (scripts/bootstrap installs it)"
  spawn inet "$work/dhtnode.log" dhtnode -s -p "$DHT_PORT"
  dhtnode_pid=$spawned
  wait_for 10 "in_ns inet ss -lun | grep -q ':$DHT_PORT '" || {
    echo "reach: dhtnode did not start:"
    cat "$work/dhtnode.log"
    return 1
  }
}

# with_directory NS NAME: profile NAME uses the test internet's directory.
with_directory() {
  mkdir -p "$work/home-$2"
  dovrane "$1" "$2" config dovrane.directory.bootstrap "$DHT_ADDRESS:$DHT_PORT" >/dev/null ||
    fail "config of the directory failed on $2"
}

# send_parcel NS NAME TAG: sends a new file from profile NAME (through its
# serve when one runs); the `send --json` document is $work/TAG.send.json.
send_parcel() {
  mkdir -p "$work/files"
  head -c 300000 /dev/urandom >"$work/files/$3.bin"
  dovrane "$1" "$2" send --json "$work/files/$3.bin" >"$work/$3.send.json" 2>"$work/$3.send.err" ||
    fail "send failed: $(cat "$work/$3.send.err" "$work/$3.send.json")"
}
sent_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/$1.send.json" "$2"; }

# pick_up NS NAME TAG: profile NAME picks up TAG's slip (alone, so with a
# directory node of its own); its documents are in $work/TAG.pickup.json,
# where it tried to reach the servant in $work/TAG.nspr.log.
pick_up() {
  mkdir -p "$work/home-$2"
  NSPR_LOG_MODULES=servant:5 NSPR_LOG_FILE="$work/$3.nspr.log" \
    dovrane "$1" "$2" pickup --json --no-extract --attempts 1 "$(sent_field "$3" slip)" \
    >"$work/$3.pickup.json" 2>"$work/$3.pickup.err"
}

# picked_up_whole TAG: the archive picked up is the one sent, byte for byte.
picked_up_whole() {
  local archive
  archive=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    document = json.loads(line)
    if "archive" in document:
        print(document["archive"])
' "$work/$1.pickup.json" | tail -1)
  [ -n "$archive" ] && cmp -s "$archive" "$(sent_field "$1" archive)"
}

pickup_failure() {
  echo "$(cat "$work/$1.pickup.err") $(tail -n 3 "$work/$1.pickup.json")"
  sed 's/^/  pickup: /' "$work/$1.nspr.log" 2>/dev/null | tail -n 20
}

# The sender restarts on another port: the slip names the old one, where
# nothing answers now, and the pickup finds the servant through its record.
case_port_change() {
  start_dhtnode && with_directory sa mover || return 1
  start_serve sa mover || return 1
  local old=${serve_port[mover]}
  wait_line mover "reachable from the internet at 11\.0\.0\.2:$old " 15 ||
    fail "the mover is not mapped at 11.0.0.2:$old" || return 1
  send_parcel sa mover moved || return 1
  stop_serve mover
  local new=$((old == 65535 ? old - 1 : old + 1))
  dovrane sa mover config dovrane.servant.port "$new" >/dev/null || fail "config failed" || return 1
  start_serve sa mover || return 1
  [ "${serve_port[mover]}" = "$new" ] || fail "serve is on port ${serve_port[mover]}, not $new" ||
    return 1
  wait_line mover "new slips name 11\.0\.0\.2:$new" 15 ||
    fail "serve does not announce 11.0.0.2:$new" || return 1
  [ -z "$(served_key inet 11.0.0.2 "$old")" ] || fail "the old port still answers" || return 1
  with_directory sb fetcher || return 1
  pick_up sb fetcher moved || fail "the pickup of the old slip failed: $(pickup_failure moved)" ||
    return 1
  picked_up_whole moved || fail "the archive picked up is not the one sent"
}

# Router A's outside address is renumbered after the slip was made: the
# mapping follows, the servant publishes its new endpoint, and the pickup
# of the old slip finds it there.
case_address_change() {
  start_dhtnode && with_directory sa mover || return 1
  serving mover || start_serve sa mover || return 1
  local port=${serve_port[mover]}
  wait_line mover "11\.0\.0\.2:$port" 15 || fail "the mover is not mapped at 11.0.0.2:$port" ||
    return 1
  send_parcel sa mover renumbered || return 1
  ip -n "$(ns ra)" addr del 11.0.0.2/24 dev wan && ip -n "$(ns ra)" addr add 11.0.0.4/24 dev wan ||
    fail "router A could not be renumbered" || return 1
  # Whoever still remembers the old address's link-layer neighbour would
  # reach router A through it (its mapping's rules match any address).
  ip -n "$(ns rb)" neigh flush to 11.0.0.2
  ip -n "$(ns inet)" neigh flush to 11.0.0.2
  local moved=0
  wait_line mover "new slips name 11\.0\.0\.4:$port" $((LEASE * 4)) && moved=1
  with_directory sb fetcher || return 1
  local picked=0
  ((moved)) && pick_up sb fetcher renumbered && picked=1
  # Router A gets its address back for whatever runs next.
  ip -n "$(ns ra)" addr del 11.0.0.4/24 dev wan && ip -n "$(ns ra)" addr add 11.0.0.2/24 dev wan
  ((moved)) || fail "serve does not announce 11.0.0.4:$port after the renumbering" || return 1
  ((picked)) || fail "the pickup of the old slip failed: $(pickup_failure renumbered)" || return 1
  picked_up_whole renumbered || fail "the archive picked up is not the one sent"
}

# Only hostile records lie under the servant's key in the directory, all
# naming an address that does lead to the real servant (a port forwarded by
# hand): another key, a broken signature, a lapsed record, a huge value.
# None is believed: the pickup fails within its bound, with a clear message.
case_hostile_records() {
  start_dhtnode || return 1
  mkdir -p "$work/home-decoy" "$work/home-hostile" "$work/home-victim"
  # A servant that publishes nothing and maps nothing, so its slip leads
  # nowhere from home B.
  dovrane sa decoy config dovrane.servant.portmapping false >/dev/null &&
    dovrane sa decoy config dovrane.servant.port 47123 >/dev/null ||
    fail "config failed" || return 1
  start_serve sa decoy || return 1
  send_parcel sa decoy decoyed || return 1
  dovrane na hostile send --json "$work/files/decoyed.bin" >/dev/null 2>&1 # makes another key
  in_ns ra nft insert rule inet nat prerouting iifname wan tcp dport 47123 dnat ip to 10.1.0.10:47123 &&
    in_ns ra nft insert rule inet filter forward ip daddr 10.1.0.10 tcp dport 47123 accept ||
    fail "the hand-made forward could not be set" || return 1
  local expected
  expected=$(slip_key "$work/decoyed.send.json")
  [ "$(served_key inet 11.0.0.2 47123)" = "$expected" ] ||
    fail "the forwarded port does not reach the servant" || return 1
  in_ns inet "$HOSTILE_RECORDS" "$(profile decoy)" "$(profile hostile)" "$DHT_ADDRESS" "$DHT_PORT" \
    11.0.0.2 47123 >"$work/hostile.log" 2>&1 || fail "hostile records: $(cat "$work/hostile.log")" ||
    return 1
  with_directory sb victim || return 1
  local started=$SECONDS
  ! pick_up sb victim decoyed || fail "a hostile record was believed" || return 1
  local took=$((SECONDS - started))
  ((took <= 30)) || fail "the pickup took $took s to fail" || return 1
  grep -q -i "sender" "$work/decoyed.pickup.err" "$work/decoyed.pickup.json" ||
    fail "no clear message: $(pickup_failure decoyed)" || return 1
  stop_serve decoy
}

# --- measured by hand, not a case of the suite ----------------------------------
#   bash tests/reach/reach_test.sh build/bin/dovrane measure_directory

# timed_pick_up NS NAME TAG: picks up TAG's slip on a fresh profile NAME and
# prints the milliseconds to the first byte, to the end, and the exit status.
timed_pick_up() {
  mkdir -p "$work/home-$2"
  in_ns "$1" $(environment "$2") python3 - "$DOVRANE" "$(profile "$2")" "$(sent_field "$3" slip)" <<'PY'
import json, subprocess, sys, time
start = time.monotonic()
run = subprocess.Popen([sys.argv[1], "--profile", sys.argv[2], "pickup", "--json", "--no-extract",
                        "--attempts", "1", sys.argv[3]], stdout=subprocess.PIPE, text=True)
first = None
for line in run.stdout:
    event = json.loads(line)
    if first is None and event.get("event") == "progress" and event.get("done", 0) > 0:
        first = time.monotonic() - start
run.wait()
shown = "-" if first is None else str(round(first * 1000))
print(f"{shown} {round((time.monotonic() - start) * 1000)} {run.returncode}")
PY
}

case_measure_directory() {
  start_dhtnode && with_directory sa timer || return 1
  start_serve sa timer || return 1
  local port=${serve_port[timer]} i
  wait_line timer "new slips name 11\.0\.0\.2:$port" 15 || fail "not mapped" || return 1
  mkdir -p "$work/files"
  head -c 33554432 /dev/urandom >"$work/files/big.bin"
  dovrane sa timer send --json "$work/files/big.bin" >"$work/big.send.json" 2>/dev/null ||
    fail "send failed" || return 1
  for i in 1 2 3; do
    echo "measure: direct, no directory: $(timed_pick_up sb "plain$i" big) (first byte ms, end ms, status)"
  done
  for i in 1 2 3; do
    with_directory sb "asker$i"
    echo "measure: direct, with a directory: $(timed_pick_up sb "asker$i" big)"
  done
  stop_serve timer
  dovrane sa timer config dovrane.servant.port $((port + 1)) >/dev/null
  start_serve sa timer || return 1
  wait_line timer "new slips name 11\.0\.0\.2:$((port + 1))" 15 || fail "not mapped again" || return 1
  for i in 1 2 3; do
    with_directory sb "finder$i"
    echo "measure: old port, through the directory: $(timed_pick_up sb "finder$i" big)"
  done
  port=$((port + 1))
  dovrane sa timer send --json "$work/files/big.bin" >"$work/renum.send.json" 2>/dev/null
  local changed=$SECONDS t0 t1 tries=0 outcome
  t0=$(date +%s%N)
  ip -n "$(ns ra)" addr del 11.0.0.2/24 dev wan && ip -n "$(ns ra)" addr add 11.0.0.4/24 dev wan
  ip -n "$(ns rb)" neigh flush to 11.0.0.2
  while ((SECONDS - changed < 60)); do
    tries=$((tries + 1))
    with_directory sb "retry$tries"
    outcome=$(timed_pick_up sb "retry$tries" renum)
    [ "${outcome##* }" = 0 ] && break
  done
  t1=$(date +%s%N)
  echo "measure: address change to a successful pickup: $(((t1 - t0) / 1000000)) ms, $tries pickups (last: $outcome)"
  ip -n "$(ns ra)" addr del 11.0.0.4/24 dev wan && ip -n "$(ns ra)" addr add 11.0.0.2/24 dev wan
  stop_serve timer
}
