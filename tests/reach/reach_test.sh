#!/usr/bin/env bash
# Reach across home routers: a small internet of network namespaces, with a
# real miniupnpd on one home router, and real `dovrane serve`s behind them.
#
#   reach_test.sh DOVRANE [CASE...]     (default: every case, in order)
#
# Topology (every address exists only inside the namespaces made here; none
# of them is linked to the machine's own namespace):
#
#   inet   the "internet": bridge "wan" with 11.0.0.100, a host out there.
#          11.0.0.0/24 is no reserved block, so miniupnpd takes its
#          outside address for public (it maps nothing behind a reserved one).
#   ra     home A's router: wan 11.0.0.2, lan 10.1.0.1/24 (a bridge),
#          nftables masquerade (IPv4 only, as home routers do), a firewall
#          that lets in only what is mapped,
#          and miniupnpd offering UPnP-IGD and NAT-PMP.
#   sa     the sender, 10.1.0.10 on home A.
#   na     a neighbour, 10.1.0.20 on home A.
#   IPv6   2a0f:5::/32 stands for global space: the internet is
#          2a0f:5:0:100::/64 (router A ::2, the host out there ::100), home A
#          2a0f:5:0:a::/64 routed without NAT (router ::1, sender ::10), its
#          firewall open only where a pinhole is.
#   rb     home B's router: wan 11.0.0.3, lan 10.2.0.1/24, masquerade, no
#          mapping; IPv6 (2a0f:5:0:b::/64, router ::1, recipient ::10, wan
#          2a0f:5:0:100::3) only while a case has home_b_ipv6 add it.
#   sb     the recipient, 10.2.0.10 on home B.
#   rc, sc home C, made by its case: a router whose outside address
#          (100.64.0.2) is carrier-grade NAT's, with miniupnpd, and a host.
#
# A case is a function case_NAME; add one to `all_cases` below. The helpers
# do the rest: router/host (a new home, as case_carrier_grade_nat makes one),
# in_ns and spawn (run in a namespace), dovrane/start_serve/stop_serve/
# serving/wait_line (a real dovrane on a profile of its own), served_key and
# slip_key (the TLS key at an address, the key a slip names), tcp_echo and
# tcp_reaches, nat_rules, start_miniupnpd/stop_miniupnpd, sample/
# send_through/first_endpoint (a parcel sent through a running serve, and
# what its slip names), pickup_in/picked_whole (a real pickup, compared
# byte for byte with what was sent), count/counted/uncount and sa_counting
# (nftables counters: which way the connections went). Exit 77 (skipped)
# where namespaces, nftables or miniupnpd cannot be had; every namespace
# and process made here is removed at the end.
set -u

readonly SKIP=77
readonly DOVRANE="${1:?usage: reach_test.sh DOVRANE [CASE...]}"
# The whole run ends by itself, with its clean-up, before ctest's own
# time-out would kill it without one; a loaded machine (the whole suite on
# two cores) may take twice as long as an idle one.
if [ -z "${REACH_DEADLINE:-}" ]; then
  exec timeout -s TERM 270 env REACH_DEADLINE=270 bash "$0" "$@"
fi
shift
readonly all_cases=(mapped_router mapped_pickup lan_only_gateway unreachable_sender same_lan
  lapsed_mapping removed_at_stop mapping_off ipv6_pinhole ipv6_pickup natpmp_only
  carrier_grade_nat port_taken port_change address_change hostile_records)
cases=("$@")
((${#cases[@]})) || cases=("${all_cases[@]}")

# The lease the servant asks for, in seconds: renewal at half of it.
readonly LEASE=4

skip() {
  echo "reach: SKIPPED: $*"
  exit "$SKIP"
}

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
for tool in ip nft miniupnpd gnutls-cli python3 timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap installs it)"
done
[ -x "$DOVRANE" ] || skip "no dovrane program at $DOVRANE"

# Names unique to this run, so runs side by side do not meet.
readonly tag="dr$$"
ns() { echo "${tag}-$1"; }
in_ns() {
  local name=$1
  shift
  ip netns exec "$(ns "$name")" "$@"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/dovrane-reach.XXXXXX")
readonly work
pids=()
made=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null
  done
  local name
  for name in "${made[@]}"; do ip netns del "$name" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

make_ns() {
  local name
  name=$(ns "$1")
  ip netns add "$name" 2>/dev/null || return 1
  made+=("$name")
  ip -n "$name" link set lo up
}

# link A IFA B IFB: a cable between two namespaces, made inside them (it
# never appears in the machine's own namespace).
link() {
  ip -n "$(ns "$1")" link add "$2" type veth peer name "$4" netns "$(ns "$3")" &&
    ip -n "$(ns "$1")" link set "$2" up && ip -n "$(ns "$3")" link set "$4" up
}

bridge() {
  ip -n "$(ns "$1")" link add "$2" type bridge mcast_snooping 0 && ip -n "$(ns "$1")" link set "$2" up
}

# router NAME WANADDR LANNET MAPPING: a home router on the internet bridge.
router() {
  local name=$1 wan=$2 lan=$3 mapping=$4
  make_ns "$name" || return 1
  link "$name" wan inet "${name}-up" && ip -n "$(ns inet)" link set "${name}-up" master wan &&
    ip -n "$(ns "$name")" addr add "$wan/24" dev wan &&
    bridge "$name" lan && ip -n "$(ns "$name")" addr add "$lan.1/24" dev lan &&
    in_ns "$name" sysctl -qw net.ipv4.ip_forward=1 || return 1
  # The tables and chains miniupnpd is told to use, in the inet family, with
  # the hooks jumping to them; the firewall lets in from outside only what
  # a mapping opens.
  in_ns "$name" nft -f - <<EOF || return 1
table inet filter {
  chain miniupnpd { }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan" accept
    jump miniupnpd
  }
}
table inet nat {
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan" meta nfproto ipv4 masquerade
  }
}
EOF
  [ "$mapping" = mapping ] || return 0
  cat >"$work/$name.conf" <<EOF
ext_ifname=wan
ext_ifname6=wan
listening_ip=lan
http_port=0
enable_upnp=yes
enable_natpmp=yes
secure_mode=yes
system_uptime=yes
uuid=3f1ad6c0-5a1e-4b8a-9d3e-0d0be0a0c0a1
upnp_table_name=filter
upnp_nat_table_name=nat
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 $lan.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  start_miniupnpd "$name"
}

# spawn NS LOG COMMAND...: COMMAND in the background inside namespace NS;
# spawned is its pid (ip netns exec and env exec what they run, so the pid
# is the program's own, and a signal to it reaches the program).
spawn() {
  local where=$1 log=$2
  shift 2
  ip netns exec "$(ns "$where")" "$@" </dev/null >>"$log" 2>&1 &
  spawned=$!
  pids+=("$spawned")
}

start_miniupnpd() {
  local name=$1
  spawn "$name" "$work/$name.miniupnpd.log" miniupnpd -d -f "$work/$name.conf" -P "$work/$name.pid"
  eval "miniupnpd_$name=$spawned"
  # It serves once its NAT-PMP socket and, with UPnP, its SSDP socket are bound.
  local ready="in_ns $name ss -lun | grep -q ':5351 '"
  grep -q '^enable_upnp=yes$' "$work/$name.conf" && ready+=" && in_ns $name ss -lun | grep -q ':1900 '"
  wait_for 10 "$ready" || {
    echo "reach: miniupnpd on $name did not start:"
    cat "$work/$name.miniupnpd.log"
    return 1
  }
}

stop_miniupnpd() {
  local name=$1 pidvar="miniupnpd_$1"
  kill -TERM "${!pidvar}" 2>/dev/null
  timeout 10 tail --pid="${!pidvar}" -f /dev/null
}

# host NAME ROUTER ADDR: a machine on a router's LAN.
host() {
  local name=$1 router=$2 address=$3
  make_ns "$name" && link "$name" eth0 "$router" "${name}-port" &&
    ip -n "$(ns "$router")" link set "${name}-port" master lan &&
    ip -n "$(ns "$name")" addr add "$address/24" dev eth0 &&
    ip -n "$(ns "$name")" route add default via "${address%.*}.1"
}

build_internet() {
  make_ns inet || skip "network namespaces cannot be made here"
  bridge inet wan && ip -n "$(ns inet)" addr add 11.0.0.100/24 dev wan || return 1
  router ra 11.0.0.2 10.1.0 mapping || return 1
  router rb 11.0.0.3 10.2.0 none || return 1
  host sa ra 10.1.0.10 && host na ra 10.1.0.20 && host sb rb 10.2.0.10 || return 1
  ip -n "$(ns inet)" addr add 2a0f:5:0:100::100/64 dev wan nodad &&
    ip -n "$(ns inet)" route add 2a0f:5:0:a::/64 via 2a0f:5:0:100::2 &&
    ip -n "$(ns ra)" addr add 2a0f:5:0:100::2/64 dev wan nodad &&
    ip -n "$(ns ra)" addr add 2a0f:5:0:a::1/64 dev lan nodad &&
    in_ns ra sysctl -qw net.ipv6.conf.all.forwarding=1 &&
    ip -n "$(ns sa)" addr add 2a0f:5:0:a::10/64 dev eth0 nodad &&
    ip -n "$(ns sa)" route add default via 2a0f:5:0:a::1 || return 1
  # miniupnpd came up before home A had IPv6: again, so it offers pinholes.
  stop_miniupnpd ra && start_miniupnpd ra || return 1
  # The internet's block must not be reachable from the machine itself.
  if ip route show | grep -q '^11\.0\.0\.' || ip -6 route show | grep -q '^2a0f:5:'; then
    echo "reach: the machine's own namespace has a route into the test internet"
    return 1
  fi
}

# wait_for SECONDS COMMAND: polls COMMAND (a shell text) until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  while ((SECONDS < deadline)); do
    eval "$2" && return 0
    sleep 0.2
  done
  return 1
}

# A profile of its own per run of dovrane, under $work.
profile() { echo "$work/profile-$1"; }
environment() { echo env HOME="$work/home-$1" DOVRANE_TEST_PORTMAP_LEASE=$LEASE; }
dovrane() {
  local where=$1 name=$2
  shift 2
  in_ns "$where" $(environment "$name") "$DOVRANE" --profile "$(profile "$name")" "$@"
}

# start_serve NS NAME: `dovrane serve` on profile NAME inside namespace NS;
# sets serve_pid[NAME] and serve_port[NAME], its output in
# $work/NAME.serve.log.
declare -A serve_pid serve_port
start_serve() {
  local where=$1 name=$2 log="$work/$2.serve.log"
  mkdir -p "$work/home-$name"
  : >"$log"
  spawn "$where" "$log" $(environment "$name") "$DOVRANE" --profile "$(profile "$name")" serve
  serve_pid[$name]=$spawned
  wait_for 30 "grep -q 'dovrane serve: serving' '$log'" || {
    echo "reach: serve on $where did not start:"
    cat "$log"
    return 1
  }
  serve_port[$name]=$(sed -E -n 's/.*dovrane serve: serving .* on (every address, port |[^ ]*:)([0-9]+);.*/\2/p' "$log" | head -1)
}

# serving NAME: whether profile NAME's serve runs.
serving() { [ -n "${serve_pid[$1]:-}" ] && kill -0 "${serve_pid[$1]}" 2>/dev/null; }

stop_serve() {
  kill -TERM "${serve_pid[$1]}" 2>/dev/null
  timeout 20 tail --pid="${serve_pid[$1]}" -f /dev/null
}

# The reach line of a serve's log that matches REGEX, within SECONDS.
wait_line() { wait_for "$3" "grep -E -q '$2' '$work/$1.serve.log'"; }

# served_key NS ADDRESS PORT: the SHA-256 of the public key that a TLS
# server at ADDRESS:PORT presents, as seen from namespace NS; empty when
# nothing answers.
served_key() {
  in_ns "$1" timeout 10 gnutls-cli --insecure --port "$3" "$2" </dev/null 2>/dev/null |
    sed -n 's/^[[:space:]]*sha256:\([0-9a-f]*\)$/\1/p' | head -1
}

# slip_key FILE: the key digest (the last 32 bytes) of the servant id in
# the pickup address of `send --json`'s document FILE.
slip_key() {
  python3 - "$1" <<'EOF'
import base64, json, sys
sent = json.load(open(sys.argv[1]))
host = sent["location"].split("//", 1)[1].split("/", 1)[0].replace(".", "").upper()
raw = base64.b32decode(host + "=" * (-len(host) % 8))
# Version 1: the key digest ends the id; version 2: it follows the version.
print((raw[1:33] if raw[0] == 2 else raw[-32:]).hex())
EOF
}

# tcp_echo NS ADDRESS PORT: a listener that says "open" to whoever comes.
tcp_echo() {
  spawn "$1" "$work/echo.log" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(4)
while True:
    c, _ = s.accept()
    c.sendall(b"open")
    c.close()
' "$2" "$3"
}
# tcp_reaches NS ADDRESS PORT: whether a TCP connection from NS to
# ADDRESS:PORT is answered "open" (within 3 s).
tcp_reaches() {
  in_ns "$1" python3 -c '
import socket, sys
try:
    c = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=3)
    sys.exit(0 if c.recv(4) == b"open" else 1)
except OSError:
    sys.exit(1)
' "$2" "$3"
}

# nat_rules ROUTER PORT: whether the router forwards PORT from outside.
nat_rules() { in_ns "$1" nft list chain inet nat prerouting_miniupnpd | grep -q "dport $2 "; }

# send_through NS NAME FILE: a parcel of FILE sent by profile NAME's running
# serve (so its slip names what the servant announces now); sent is the
# path of the `send --json` document.
send_through() {
  local where=$1 name=$2 file=$3
  sent="$work/$name.$(basename "$file").send.json"
  dovrane "$where" "$name" send --json "$file" >"$sent" 2>"$sent.err" ||
    fail "send failed: $(cat "$sent.err" "$sent")"
}
json_field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

# first_endpoint SLIP: the first endpoint ("ADDRESS port PORT") a slip names.
first_endpoint() {
  "$DOVRANE" slip show --json "$1" | python3 -c '
import json, sys
endpoint = json.load(sys.stdin)["servant"]["endpoints"][0]
print(endpoint["address"], "port", endpoint["port"])'
}

# pickup_in NS NAME SENT: a real `dovrane pickup` of the slip of send
# document SENT by profile NAME in namespace NS, one attempt; its output in
# $work/NAME.pickup.out and .err, its exit status returned.
pickup_in() {
  local where=$1 name=$2 sent=$3
  mkdir -p "$work/home-$name"
  dovrane "$where" "$name" pickup --json --no-extract --attempts 1 "$(json_field "$sent" slip)" \
    >"$work/$name.pickup.out" 2>"$work/$name.pickup.err"
}

# picked_whole NAME SENT: whether NAME's last pickup ended with the archive
# of SENT, byte for byte.
picked_whole() {
  local got
  got=$(tail -1 "$work/$1.pickup.out" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("archive", ""))' 2>/dev/null)
  [ -n "$got" ] && cmp -s "$got" "$(json_field "$2" archive)"
}

# count NS TABLE CHAIN RULE [TAG]: a counting rule put first in a chain, so
# that `counted NS TABLE CHAIN [TAG]` tells how many packets matched it
# since; uncount removes every one of a chain.
count() { in_ns "$1" nft insert rule inet "$2" "$3" $4 counter comment "\"${5:-reach}\""; }
counted() {
  in_ns "$1" nft list chain inet "$2" "$3" |
    sed -n "s/.*counter packets \([0-9]*\) .*comment \"${4:-reach}\".*/\1/p" | head -1
}
uncount() {
  local handle
  for handle in $(in_ns "$1" nft -a list chain inet "$2" "$3" | sed -n 's/.*comment "reach[^"]*" # handle \([0-9]*\)$/\1/p'); do
    in_ns "$1" nft delete rule inet "$2" "$3" handle "$handle"
  done
}

fail() {
  echo "reach: $current: FAILED: $*"
  local log
  for log in "$work"/*.serve.log "$work"/*.miniupnpd.log "$work"/*.pickup.err; do
    [ -f "$log" ] && sed "s|^|  $(basename "$log" .log): |" "$log" | tail -n 30
  done
  in_ns ra nft list ruleset 2>&1 | sed 's/^/  router A: /'
  return 1
}

# --- cases -------------------------------------------------------------------

# Behind the mapping router, serve maps its port and says where; a TLS
# connection from the internet to that address and port reaches the
# servant, which presents the key its slips name.
case_mapped_router() {
  mkdir -p "$work/home-sender" "$work/files"
  echo "hello across the internet" >"$work/files/note.txt"
  dovrane sa sender send --json "$work/files/note.txt" >"$work/send.json" 2>"$work/send.err" ||
    fail "send failed: $(cat "$work/send.err" "$work/send.json")" || return 1
  start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "reachable from the internet at 11\.0\.0\.2:$port \(mapped by UPnP-IGD" 15 ||
    fail "no line saying it is mapped at 11.0.0.2:$port" || return 1
  nat_rules ra "$port" || fail "router A forwards nothing to port $port" || return 1
  local expected seen
  expected=$(slip_key "$work/send.json")
  seen=$(served_key inet 11.0.0.2 "$port")
  [ -n "$seen" ] || fail "nothing answers TLS at 11.0.0.2:$port from the internet" || return 1
  [ "$seen" = "$expected" ] || fail "the key served at the mapped port is $seen, the slip names $expected"
}

# A file of SIZE random bytes under $work/files.
sample() {
  mkdir -p "$work/files"
  head -c "$2" /dev/urandom >"$work/files/$1"
  echo "$work/files/$1"
}

# A slip made once serve says it is mapped names the mapped endpoint first,
# and a recipient behind another NAT (home B) picks the parcel up through
# it. (A slip made before the mapper's answer names the LAN only.)
case_mapped_pickup() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "reachable from the internet at 11\.0\.0\.2:$port " 15 ||
    fail "no line saying it is mapped at 11.0.0.2:$port" || return 1
  send_through sa sender "$(sample far.bin 3000000)" || return 1
  local first
  first=$(first_endpoint "$(json_field "$sent" slip)")
  [ "$first" = "11.0.0.2 port $port" ] ||
    fail "the slip names $first first, not the mapped 11.0.0.2 port $port" || return 1
  # Every connection that comes in through the mapping.
  count ra nat prerouting "iifname wan ip daddr 11.0.0.2 tcp dport $port"
  pickup_in sb recipient "$sent"
  local picked=$? through
  through=$(counted ra nat prerouting)
  uncount ra nat prerouting
  ((picked == 0)) || fail "the pickup from home B failed: $(tail -2 "$work/recipient.pickup.out")" ||
    return 1
  picked_whole recipient "$sent" || fail "the archive picked up differs from the one sent" || return 1
  ((${through:-0} > 0)) || fail "no connection came in through the mapped port $port"
}

# Behind a router that maps nothing, serve says it is reachable on its LAN
# only, and why.
case_lan_only_gateway() {
  start_serve sb lonely || return 1
  wait_line lonely "reachable on its LAN only: no gateway answered UPnP-IGD or NAT-PMP" 15 ||
    fail "no line saying it is reachable on its LAN only" || return 1
  # The search for a gateway did not hold up the start.
  head -1 "$work/lonely.serve.log" | grep -q "dovrane serve: serving" ||
    fail "serve did not say it serves before the gateway's answer" || return 1
  stop_serve lonely
}

# unreachable_pickup SENT TRIED: a pickup from home A of send document
# SENT fails within a bound, saying that the sender cannot be reached and
# that TRIED (the endpoints) did not answer, with the advice to try again
# and no bare code.
unreachable_pickup() {
  local sent=$1 tried=$2 started=$SECONDS
  mkdir -p "$work/home-stranger"
  if dovrane sa stranger pickup --no-extract --attempts 1 "$(json_field "$sent" slip)" \
    >"$work/stranger.pickup.out" 2>"$work/stranger.pickup.err"; then
    fail "a pickup from home A reached a servant on home B's LAN"
    return 1
  fi
  local took=$((SECONDS - started)) said words
  said=$(cat "$work/stranger.pickup.err")
  echo "reach: $current: a pickup of a slip naming $tried gave up after $took s"
  ((took <= 30)) || fail "the pickup took $took s to give up" || return 1
  for words in "the sender cannot be reached from your network (tried $tried; none answered)" \
    "run the same pickup again"; do
    grep -q -F "$words" <<<"$said" || fail "no '$words' in: $said" || return 1
  done
  ! grep -q "NS_ERROR" <<<"$said" || fail "a bare code in: $said"
}

# A servant on home B's LAN only: a pickup from home A fails within
# seconds, with words that say what was tried, and the advice to try again
# (the sender may yet come online or open its router). First its one LAN
# endpoint, to which home A has no route; then, with global IPv6 on home B
# too, a race in which router B's firewall swallows the IPv6 attempt.
case_unreachable_sender() {
  serving lonely || start_serve sb lonely || return 1
  local port=${serve_port[lonely]}
  wait_line lonely "reachable on its LAN only" 15 || fail "no line saying LAN only" || return 1
  send_through sb lonely "$(sample home.bin 100000)" || return 1
  unreachable_pickup "$sent" "10.2.0.10 port $port" || return 1
  home_b_ipv6 add || fail "home B's IPv6 could not be set up" || return 1
  wait_line lonely "new slips name \[2a0f:5:0:b::10\]:$port, 10\.2\.0\.10:$port" 15 ||
    fail "serve does not announce its new IPv6 address" || { home_b_ipv6 del; return 1; }
  send_through sb lonely "$(sample home6.bin 100000)" || { home_b_ipv6 del; return 1; }
  unreachable_pickup "$sent" "2a0f:5:0:b::10 port $port, 10.2.0.10 port $port"
  local told=$?
  home_b_ipv6 del
  stop_serve lonely
  return $told
}

# sa_counting RULE [TAG]: a table of its own on the sender, counting what
# RULE matches on the way in; sa_counted [TAG] reads it, sa_uncount removes
# the table.
sa_counting() {
  in_ns sa nft list table inet reach >/dev/null 2>&1 || in_ns sa nft -f - <<EOF
table inet reach {
  chain input { type filter hook input priority 0; policy accept; }
}
EOF
  count sa reach input "$1" "${2:-reach}"
}
sa_counted() { counted sa reach input "${1:-reach}"; }
sa_uncount() { in_ns sa nft delete table inet reach; }

# A neighbour on home A's LAN picks up over the sender's LAN address,
# although the slip names the mapped endpoint first: the servant sees the
# neighbour's own address, in packets that no router forwarded (a hairpin
# through router A would have lowered their TTL from 64).
case_same_lan() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "reachable from the internet at 11\.0\.0\.2:$port " 15 ||
    fail "not mapped to begin with" || return 1
  send_through sa sender "$(sample near.bin 2000000)" || return 1
  sa_counting "ip saddr 10.1.0.20 ip ttl 64 tcp dport $port ct state new"
  sa_counting "ip ttl != 64 tcp dport $port ct state new" reach-routed
  pickup_in na neighbour "$sent"
  local picked=$? hairpin direct
  direct=$(sa_counted)
  hairpin=$(sa_counted reach-routed)
  sa_uncount
  ((picked == 0)) || fail "the neighbour's pickup failed: $(tail -2 "$work/neighbour.pickup.out")" ||
    return 1
  picked_whole neighbour "$sent" || fail "the archive picked up differs from the one sent" || return 1
  ((${hairpin:-1} == 0)) || fail "$hairpin connections came round through router A" || return 1
  ((${direct:-0} > 0)) || fail "no connection came from 10.1.0.20 to the servant's port"
}

# The router restarts and forgets its mappings: the servant's renewal maps
# the port again, and a connection afterwards reaches it, as does a pickup
# of a slip made before the lapse.
case_lapsed_mapping() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "reachable from the internet at 11\.0\.0\.2:$port " 15 ||
    fail "not mapped to begin with" || return 1
  send_through sa sender "$(sample lapse.bin 1000000)" || return 1
  local before=$sent
  stop_miniupnpd ra
  in_ns ra nft flush chain inet nat prerouting_miniupnpd
  in_ns ra nft flush chain inet nat postrouting_miniupnpd
  in_ns ra nft flush chain inet filter miniupnpd
  [ -z "$(served_key inet 11.0.0.2 "$port")" ] ||
    fail "the port still answers from outside after the rules were flushed" || return 1
  start_miniupnpd ra || return 1
  wait_for $((LEASE * 4)) "nat_rules ra $port" ||
    fail "the servant did not map its port again within $((LEASE * 4)) s" || return 1
  [ -n "$(served_key inet 11.0.0.2 "$port")" ] ||
    fail "mapped again, but nothing answers at 11.0.0.2:$port" || return 1
  pickup_in sb lapsed "$before" ||
    fail "the pickup after the lapse failed: $(tail -2 "$work/lapsed.pickup.out")" || return 1
  picked_whole lapsed "$before" || fail "the archive picked up differs from the one sent"
}

# A serve that stops takes its mapping back.
case_removed_at_stop() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_for 15 "nat_rules ra $port" || fail "not mapped to begin with" || return 1
  stop_serve sender
  ! nat_rules ra "$port" || fail "router A still forwards port $port after serve stopped" || return 1
  [ -z "$(served_key inet 11.0.0.2 "$port")" ] || fail "the port answers after serve stopped"
}

# dovrane.servant.portmapping false: the servant asks the router nothing.
case_mapping_off() {
  mkdir -p "$work/home-shy"
  dovrane na shy config dovrane.servant.portmapping false >/dev/null || fail "config failed" || return 1
  start_serve na shy || return 1
  local port=${serve_port[shy]}
  wait_line shy "reachable on its LAN only: port mapping is off \(dovrane.servant.portmapping\)" 10 ||
    fail "no line saying port mapping is off" || return 1
  ! nat_rules ra "$port" || fail "router A forwards port $port although mapping is off" || return 1
  stop_serve shy
}

# The sender has a global IPv6 address: serve opens a pinhole for it in the
# router's IPv6 firewall, which lets a connection from the internet through,
# and closes it again at stop.
case_ipv6_pinhole() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "IPv6 pinhole open for 2a0f:5:0:a::10" 15 ||
    fail "no line saying a pinhole is open" || return 1
  # The servant listens on IPv6 too; beside it, a stand-in listens on
  # another port, which has no pinhole.
  local other=$((port == 65535 ? port - 1 : port + 1)) echoes=()
  tcp_echo sa 2a0f:5:0:a::10 "$other" && echoes+=("$spawned")
  wait_for 5 "in_ns sa ss -ltn | grep -q -E '\[2a0f:5:0:a::10\]:$other '" ||
    fail "the stand-in listener did not start" || return 1
  [ -n "$(served_key inet 2a0f:5:0:a::10 "$port")" ] ||
    fail "the internet does not get through the pinhole to the servant at port $port" || return 1
  ! tcp_reaches inet 2a0f:5:0:a::10 "$other" ||
    fail "the router's IPv6 firewall lets in port $other, which has no pinhole" || return 1
  stop_serve sender
  # What listens on the port once serve stopped: a stand-in, which the
  # closed pinhole must keep from the internet.
  tcp_echo sa 2a0f:5:0:a::10 "$port" && echoes+=("$spawned")
  wait_for 5 "in_ns sa ss -ltn | grep -q -E '\[2a0f:5:0:a::10\]:$port '" ||
    fail "the stand-in listener did not start" || return 1
  ! tcp_reaches inet 2a0f:5:0:a::10 "$port" || fail "the pinhole stays open after serve stopped" ||
    return 1
  kill "${echoes[@]}"
}

# home_b_ipv6 add|del: global IPv6 for home B (2a0f:5:0:b::/64, router
# ::1, recipient ::10), routed between the routers without NAT; router B's
# firewall lets in only what answers its own side.
home_b_ipv6() {
  local op=$1
  ip -n "$(ns rb)" addr "$op" 2a0f:5:0:100::3/64 dev wan nodad &&
    ip -n "$(ns rb)" addr "$op" 2a0f:5:0:b::1/64 dev lan nodad &&
    ip -n "$(ns sb)" addr "$op" 2a0f:5:0:b::10/64 dev eth0 nodad || return 1
  if [ "$op" = add ]; then
    in_ns rb sysctl -qw net.ipv6.conf.all.forwarding=1 &&
      ip -n "$(ns rb)" route replace 2a0f:5:0:a::/64 via 2a0f:5:0:100::2 &&
      ip -n "$(ns ra)" route replace 2a0f:5:0:b::/64 via 2a0f:5:0:100::3 &&
      ip -n "$(ns sb)" -6 route replace default via 2a0f:5:0:b::1
  else
    # IPv6 keeps routes whose gateway's address went.
    ip -n "$(ns rb)" route del 2a0f:5:0:a::/64 2>/dev/null
    ip -n "$(ns ra)" route del 2a0f:5:0:b::/64 2>/dev/null
    ip -n "$(ns sb)" -6 route del default 2>/dev/null
    return 0
  fi
}

# Both sides have global IPv6, and the sender's router a firewall that the
# pinhole opens: with IPv4 from home B to the mapped port blocked, the
# pickup comes whole over IPv6, and the servant sees the recipient's
# global address.
case_ipv6_pickup() {
  home_b_ipv6 add || fail "home B's IPv6 could not be set up" || return 1
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_line sender "IPv6 pinhole open for 2a0f:5:0:a::10" 15 ||
    fail "no line saying a pinhole is open" || return 1
  send_through sa sender "$(sample six.bin 2000000)" || return 1
  in_ns rb nft insert rule inet filter forward ip daddr 11.0.0.2 counter drop comment '"reach"'
  sa_counting "ip6 saddr 2a0f:5:0:b::10 tcp dport $port ct state new"
  pickup_in sb sixer "$sent"
  local picked=$? over_six
  over_six=$(sa_counted)
  uncount rb filter forward
  sa_uncount
  home_b_ipv6 del
  ((picked == 0)) || fail "the pickup over IPv6 failed: $(tail -2 "$work/sixer.pickup.out")" ||
    return 1
  picked_whole sixer "$sent" || fail "the archive picked up differs from the one sent" || return 1
  ((${over_six:-0} > 0)) || fail "no connection came from 2a0f:5:0:b::10 to the servant's port"
}

# A router that speaks NAT-PMP only: the servant maps through it, and takes
# the mapping back at stop.
case_natpmp_only() {
  stop_miniupnpd ra
  sed -i 's/^enable_upnp=yes$/enable_upnp=no/' "$work/ra.conf"
  start_miniupnpd ra || return 1
  mkdir -p "$work/home-pmp"
  start_serve na pmp || return 1
  local port=${serve_port[pmp]}
  wait_line pmp "reachable from the internet at 11\.0\.0\.2:$port \(mapped by NAT-PMP on the gateway 10\.1\.0\.1\)" 15 ||
    fail "no line saying NAT-PMP mapped 11.0.0.2:$port" || return 1
  [ -n "$(served_key inet 11.0.0.2 "$port")" ] ||
    fail "nothing answers TLS at 11.0.0.2:$port from the internet" || return 1
  stop_serve pmp
  ! nat_rules ra "$port" || fail "router A still forwards port $port after serve stopped" || return 1
  stop_miniupnpd ra
  sed -i 's/^enable_upnp=no$/enable_upnp=yes/' "$work/ra.conf"
  start_miniupnpd ra
}

# A router whose own outside address is in the shared block of carrier-grade
# NAT (100.64/10): miniupnpd will not map behind it, and the servant says it
# is reachable on its LAN only, with the router's reason. (A router that maps
# and tells a private outside address is met in the port mapper's own tests.)
case_carrier_grade_nat() {
  router rc 100.64.0.2 10.3.0 mapping && host sc rc 10.3.0.10 ||
    fail "home C could not be built" || return 1
  mkdir -p "$work/home-carrier"
  start_serve sc carrier || return 1
  wait_line carrier "reachable on its LAN only: the gateway 10\.3\.0\.1 refused the port mapping \(UPnP-IGD: 501 " 15 ||
    fail "no line saying the gateway refused the mapping" || return 1
  ! nat_rules rc "${serve_port[carrier]}" || fail "router C forwards a port behind carrier-grade NAT"
  stop_serve carrier
}

# A neighbour's servant on the same port: the router holds that port outside
# for the sender, so the neighbour is mapped at another one (by UPnP-IGD
# still, which asks an IGDv2 router for any free port), and each port
# reaches its own servant.
case_port_taken() {
  serving sender || start_serve sa sender || return 1
  local port=${serve_port[sender]}
  wait_for 15 "nat_rules ra $port" || fail "the sender is not mapped to begin with" || return 1
  mkdir -p "$work/home-twin"
  dovrane na twin config dovrane.servant.port "$port" >/dev/null || fail "config failed" || return 1
  start_serve na twin || return 1
  wait_line twin "reachable from the internet at 11\.0\.0\.2:[0-9]+ \(mapped by UPnP-IGD" 15 ||
    fail "the neighbour is not mapped by UPnP-IGD" || return 1
  local other
  other=$(sed -n 's/.*reachable from the internet at 11\.0\.0\.2:\([0-9]*\) .*/\1/p' "$work/twin.serve.log" | head -1)
  [ "$other" != "$port" ] || fail "both servants are announced at port $port" || return 1
  local sender twin
  sender=$(served_key inet 11.0.0.2 "$port")
  twin=$(served_key inet 11.0.0.2 "$other")
  [ -n "$sender" ] && [ -n "$twin" ] && [ "$sender" != "$twin" ] ||
    fail "ports $port and $other do not reach two servants (keys '$sender', '$twin')" || return 1
  stop_serve twin
}

source "$(dirname "${BASH_SOURCE[0]}")/directory_cases.sh"

# --- run -----------------------------------------------------------------------

build_internet || {
  echo "reach: the test internet could not be built"
  exit 1
}
passed=0
failed=0
for current in "${cases[@]}"; do
  declare -F "case_$current" >/dev/null || {
    echo "reach: no case $current"
    exit 2
  }
  started=$SECONDS
  if "case_$current"; then
    echo "reach: $current: ok ($((SECONDS - started)) s)"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
