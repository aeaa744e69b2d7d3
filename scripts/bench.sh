#!/usr/bin/env bash
# Measures XARN against socat's EXEC relay, the way a Linux operator would put
# one door on a port without XARN: the same door program behind each (the
# benchmark door, on a channel behind XARN, on a pseudo-terminal behind
# socat), the same load client, on loopback only. Prints one table of
# figures with the ratio XARN/socat, the same-protocol floor (how fast the
# channel design lets one game's output go at best) and a connect storm.
# The WebSocket path is measured the same way against websockify relaying to
# socat's door (what an operator would run beside a server without a browser
# listener of its own), by bench/web_bench.py. The SSH path is measured
# against OpenSSH's sshd running the same door by ForceCommand, on a
# configuration, host key and caller key of its own in the temporary
# directory (the machine's sshd and /etc/ssh are left alone), by
# xarn_bench_ssh.
#
#   scripts/bench.sh [--runs N] [--smoke] [--build-dir DIR]
#
#   --runs N        repeat the 100-caller keystroke run N times (default 1)
#   --smoke         a few callers and small sizes: checks that everything runs
#   --build-dir DIR use the programs built there instead of a Release build in build-rel
#
# One XARN runs on a machine at a time: where others may run one, start this
# under their lock (flock /tmp/xarn-instance.lock scripts/bench.sh). Figures
# taken while something else keeps the cores busy (a build) say little.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1
smoke=0
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --build-dir) build="$2"; shift 2 ;;
    *) echo "usage: scripts/bench.sh [--runs N] [--smoke] [--build-dir DIR]" >&2; exit 2 ;;
  esac
done

missing=()
command -v socat >/dev/null || missing+=(socat)
command -v websockify >/dev/null || missing+=(websockify)
[ -x /usr/sbin/sshd ] || missing+=(openssh-server)
command -v ssh-keygen >/dev/null || missing+=(openssh-client)
/usr/bin/python3 -c 'import websockets' 2>/dev/null || missing+=(python3-websockets)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

if [ -z "$build" ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DXARN_BUILD_TESTS=OFF >/dev/null
  cmake --build build-rel -j "$(nproc)" --target bench
  build=build-rel
fi
build="$(cd "$build" && pwd)"
bin="$build/bin"

if [ "$smoke" = 1 ]; then
  node_max=5
  suite=(--nodes 3 --keys 10 --keys-1 20 --idle-seconds 1 --flood-nodes 2 --flood-bytes 300000
         --flood-1-bytes 300000 --runs "$runs")
  web=(--nodes 3 --keys 10 --keys-1 20)
  ssh=(--nodes 2 --keys 10 --keys-1 20 --handshakes 4 --handshake-threads 2 --settle-ms 200)
  storm=(--connects 20 --spread-ms 200 --burst 5 --node-max "$node_max")
  floor_bytes=300000
else
  node_max=100
  suite=(--nodes 100 --keys 250 --key-interval-ms 20 --keys-1 5000 --idle-seconds 10 --flood-nodes 10
         --flood-bytes 16000000 --flood-1-bytes 64000000 --repeat-1 3 --runs "$runs")
  web=(--nodes 100 --keys 250 --key-interval-ms 20 --keys-1 2000)
  ssh=(--nodes 100 --keys 250 --key-interval-ms 20 --keys-1 2000 --handshakes 200 --handshake-threads 4)
  storm=(--connects 1000 --spread-ms 1000 --burst 100 --node-max "$node_max")
  floor_bytes=64000000
fi

tmp="$(mktemp -d /tmp/xarn-bench.XXXXXX)"
xarn_pid=""
socat_pid=""
websockify_pid=""
sshd_pid=""
stop() {
  if [ -n "$sshd_pid" ]; then
    kill -TERM "$sshd_pid" 2>/dev/null || true  # the master; each connection's processes end with their caller
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  fi
  if [ -n "$websockify_pid" ]; then
    kill -TERM -- "-$websockify_pid" 2>/dev/null || true
    wait "$websockify_pid" 2>/dev/null || true
    websockify_pid=""
  fi
  if [ -n "$socat_pid" ]; then
    kill -TERM -- "-$socat_pid" 2>/dev/null || true  # its own process group: the relays and doors go too
    wait "$socat_pid" 2>/dev/null || true
    socat_pid=""
  fi
  if [ -n "$xarn_pid" ]; then
    kill -TERM "$xarn_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$xarn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$xarn_pid" 2>/dev/null || true
    wait "$xarn_pid" 2>/dev/null || true
    xarn_pid=""
  fi
}
cleanup() {
  status=$?
  stop
  if [ "$status" -ne 0 ] && [ -s "$tmp/xarn.out" ]; then
    echo "bench: failed; the last lines XARN printed:" >&2
    tail -n 20 "$tmp/xarn.out" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() {
  awk -v port="$(printf '%04X' "$1")" '$2 ~ ":" port "$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
wait_listening() {
  for _ in $(seq 300); do
    listening "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: $3 does not listen on port $1" >&2
  return 1
}

# XARN on a demo-like configuration of its own whose game is the benchmark door.
xarn_port="$("$bin/xarn_bench" free-port)"
admin_port="$xarn_port"
while [ "$admin_port" = "$xarn_port" ]; do admin_port="$("$bin/xarn_bench" free-port)"; done
web_port="$xarn_port"
while [ "$web_port" = "$xarn_port" ] || [ "$web_port" = "$admin_port" ]; do web_port="$("$bin/xarn_bench" free-port)"; done
ssh_port="$xarn_port"
while [ "$ssh_port" = "$xarn_port" ] || [ "$ssh_port" = "$admin_port" ] || [ "$ssh_port" = "$web_port" ]; do
  ssh_port="$("$bin/xarn_bench" free-port)"
done
root="$tmp/root"
game="$root/games/bench"
mkdir -p "$root/GAME" "$root/DescFile" "$game"
cp -f "$build"/game/* "$root/GAME/"
cp -f "$bin/xarn_bench_door" "$root/GAME/VNTREL.EXE"
cp -f data/demo/Vantrel.txt "$root/DescFile/"
"$root/GAME/UNIFORGE.EXE" "DATA=$game" DESC=Vantrel >/dev/null
export XARN_REGISTRY="$tmp/registry.db"
config='Software\Quenmark\Vantrel Game Server\Configuration'
games='Software\Quenmark\Vantrel Game Server\Games'
for setting in "Installed T" "ServerRoot $root" "Port $xarn_port" "AdminPort $admin_port" "AddrMode 0" \
               "IPAddr 127.0.0.1" "LoadOnStart T" "Priority 1" "Log T" "Timeout 600" "NodeMax $node_max" \
               "WebPort $web_port" "SSHPort $ssh_port"; do
  "$bin/xarnreg" set "$config" "${setting%% *}" "${setting#* }"
done
for setting in "Deleted F" "Active T" "Directory $game" "Title Bench" "Description Vantrel.txt"; do
  "$bin/xarnreg" set "$games\\A" "${setting%% *}" "${setting#* }"
done
(cd "$root" && QT_QPA_PLATFORM=offscreen XARN_REBOOT_COMMAND="echo The benchmark does not reboot." \
  exec "$bin/xarn") >"$tmp/xarn.out" 2>&1 &
xarn_pid=$!
wait_listening "$admin_port" "$xarn_pid" XARN || { cat "$tmp/xarn.out" >&2; exit 1; }
wait_listening "$xarn_port" "$xarn_pid" XARN
wait_listening "$ssh_port" "$xarn_pid" XARN

# socat relaying the same door on a pseudo-terminal per connection.
socat_port="$xarn_port"
while [ "$socat_port" = "$xarn_port" ] || [ "$socat_port" = "$admin_port" ]; do
  socat_port="$("$bin/xarn_bench" free-port)"
done
setsid socat "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork,backlog=1024" \
  "EXEC:$bin/xarn_bench_door,pty,rawer" 2>"$tmp/socat.err" &
socat_pid=$!
wait_listening "$socat_port" "$socat_pid" socat

echo "XARN:  the workloads" >&2
"$bin/xarn_bench" suite --port "$xarn_port" --root "$xarn_pid" --server-comm xarn --exclude XENOSERV.EXE \
  "${suite[@]}" >"$tmp/xarn.results"
echo "XARN:  the connect storm" >&2
"$bin/xarn_bench" storm --port "$xarn_port" "${storm[@]}" >"$tmp/storm.results"
echo "socat: the workloads" >&2
"$bin/xarn_bench" suite --port "$socat_port" --direct --root "$socat_pid" --server-comm socat \
  "${suite[@]}" >"$tmp/socat.results"
# websockify in front of socat's door, on a port of its own.
websockify_port="$socat_port"
while [ "$websockify_port" = "$socat_port" ] || [ "$websockify_port" = "$xarn_port" ] ||
  [ "$websockify_port" = "$admin_port" ] || [ "$websockify_port" = "$web_port" ]; do
  websockify_port="$("$bin/xarn_bench" free-port)"
done
setsid websockify "127.0.0.1:$websockify_port" "127.0.0.1:$socat_port" >"$tmp/websockify.out" 2>&1 &
websockify_pid=$!
wait_listening "$websockify_port" "$websockify_pid" websockify
echo "XARN:  keystrokes through the browser listener" >&2
/usr/bin/python3 bench/web_bench.py --port "$web_port" --root "$xarn_pid" "${web[@]}" >"$tmp/web.results"
echo "websockify + socat: keystrokes" >&2
/usr/bin/python3 bench/web_bench.py --port "$websockify_port" --root "$websockify_pid" --root "$socat_pid" --direct \
  "${web[@]}" >"$tmp/websockify.results"
# OpenSSH's sshd with the same door as its forced command. Callers sign in
# with a key of their own, as the client does through XARN too.
sshd_port="$websockify_port"
while [ "$sshd_port" = "$websockify_port" ] || [ "$sshd_port" = "$socat_port" ] || [ "$sshd_port" = "$xarn_port" ] ||
  [ "$sshd_port" = "$admin_port" ] || [ "$sshd_port" = "$web_port" ] || [ "$sshd_port" = "$ssh_port" ]; do
  sshd_port="$("$bin/xarn_bench" free-port)"
done
mkdir -p "$tmp/sshd"
ssh-keygen -q -t ed25519 -N "" -f "$tmp/sshd/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$tmp/sshd/caller_key"
cp "$tmp/sshd/caller_key.pub" "$tmp/sshd/authorized_keys"
cat >"$tmp/sshd/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $tmp/sshd/host_key
PidFile none
AuthorizedKeysFile $tmp/sshd/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin yes
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
MaxStartups 200
ForceCommand $bin/xarn_bench_door
EOF
# Privilege separation needs its empty directory; the machine's sshd makes the same one.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$tmp/sshd/sshd_config" 2>"$tmp/sshd.err" &
sshd_pid=$!
wait_listening "$sshd_port" "$sshd_pid" sshd || { cat "$tmp/sshd.err" >&2; exit 1; }
echo "XARN:  keystrokes and connections through the SSH listener" >&2
"$bin/xarn_bench_ssh" --port "$ssh_port" --root "$xarn_pid" --exclude XENOSERV.EXE --user echo \
  --key "$tmp/sshd/caller_key" "${ssh[@]}" >"$tmp/ssh.results"
echo "sshd: keystrokes and connections" >&2
"$bin/xarn_bench_ssh" --port "$sshd_port" --root "$sshd_pid" --direct --user "$(id -un)" \
  --key "$tmp/sshd/caller_key" "${ssh[@]}" >"$tmp/sshd.results" || { tail -n 20 "$tmp/sshd.err" >&2; exit 1; }
stop
# The floor's two processes hand the rings to each other: how fast depends on
# whether the scheduler keeps them on one core or each hand-over wakes a
# sleeping one. It runs both ways, free (five times) and on one core (three
# times); the best run of each way is its floor.
echo "floor: one game's output through the bare channel protocol" >&2
: >"$tmp/floor.results"
for pin in "" "taskset -c 0" "" "taskset -c 0" "" "taskset -c 0" "" ""; do
  $pin "$bin/xarn_bench_floor" "$bin/xarn_bench_door" "$floor_bytes" |
    sed "s/^RESULT floor_/RESULT ${pin:+pinned_}floor_/" >>"$tmp/floor.results"
done

# The table.
nodes="${suite[1]}"
option() {
  printf '%s\n' "${suite[@]}" |
    awk -v name="--$1" -v fallback="$2" 'prev == name { found = $0 } { prev = $0 } END { print (found == "" ? fallback : found) }'
}
flood_nodes="$(option flood-nodes 10)"
repeat="$(option repeat-1 1)"
sed 's/^RESULT /X /' "$tmp/xarn.results" >"$tmp/all"
sed 's/^RESULT /S /' "$tmp/socat.results" >>"$tmp/all"
awk '{ print "F", $2 NR, $3 }' "$tmp/floor.results" >>"$tmp/all"
sed 's/^RESULT /T /' "$tmp/storm.results" >>"$tmp/all"
sed 's/^RESULT /W /' "$tmp/web.results" >>"$tmp/all"
sed 's/^RESULT /V /' "$tmp/websockify.results" >>"$tmp/all"
sed 's/^RESULT /H /' "$tmp/ssh.results" >>"$tmp/all"
sed 's/^RESULT /O /' "$tmp/sshd.results" >>"$tmp/all"
ssh_nodes="$(printf '%s\n' "${ssh[@]}" | awk 'prev == "--nodes" { print } { prev = $0 }')"
ssh_handshakes="$(printf '%s\n' "${ssh[@]}" | awk 'prev == "--handshakes" { print } { prev = $0 }')"
web_nodes="$(printf '%s\n' "${web[@]}" | awk 'prev == "--nodes" { print } { prev = $0 }')"
awk -v nodes="$nodes" -v web_nodes="$web_nodes" -v ssh_nodes="$ssh_nodes" -v ssh_handshakes="$ssh_handshakes" -v flood_nodes="$flood_nodes" -v repeat="$repeat" -v runs="$runs" -v node_max="$node_max" '
  { value[$1, $2] = $3 }
  function web_row(label, name,    x, s) {
    x = value["W", name]
    s = value["V", name]
    printf "%-58s %12.1f %12.1f %10s\n", label, x, s, (s > 0 ? sprintf("%.2f", x / s) : "-")
  }
  function ssh_row(label, name,    x, s) {
    x = value["H", name]
    s = value["O", name]
    printf "%-58s %12.1f %12.1f %10s\n", label, x, s, (s > 0 ? sprintf("%.2f", x / s) : "-")
  }
  function row(label, name, scale, format,    x, s, ratio) {
    x = value["X", name] * scale
    s = value["S", name] * scale
    ratio = (s > 0 && x >= 0) ? sprintf("%.2f", x / s) : "-"
    printf "%-58s %12s %12s %10s\n", label, (x < 0 ? "-" : sprintf(format, x)), (s < 0 ? "-" : sprintf(format, s)), ratio
  }
  END {
    printf "%-58s %12s %12s %10s\n", "figure", "XARN", "socat", "XARN/socat"
    row("keystroke round trip p50, 1 caller (us; median of " repeat " runs)", "keys1_p50_us", 1, "%.1f")
    row("keystroke round trip p50, " nodes " callers (us; run 1)", "keys_p50_us_run1", 1, "%.1f")
    row("keystroke round trip p99, " nodes " callers (us; median run)", "keys_p99_us", 1, "%.1f")
    for (r = 1; runs > 1 && r <= runs; r++)
      row("  run " r, "keys_p99_us_run" r, 1, "%.1f")
    row("CPU per keystroke round trip, " nodes " callers (us)", "keys_cpu_us", 1, "%.1f")
    row("  the whole machine less the load client (us)", "keys_machine_cpu_us", 1, "%.1f")
    row("game output, " flood_nodes " callers (MB/s, all together)", "flood10_mbps", 1, "%.1f")
    row("CPU per MB of game output, " flood_nodes " callers (ms)", "flood10_cpu_s_per_mb", 1000, "%.2f")
    row("  the whole machine less the load client (ms)", "flood10_machine_cpu_s_per_mb", 1000, "%.2f")
    row("game output, 1 caller (MB/s; median of " repeat " runs)", "flood1_mbps", 1, "%.1f")
    row("CPU per MB of game output, 1 caller (ms; median)", "flood1_cpu_s_per_mb", 1000, "%.2f")
    row("idle, " nodes " callers in the menus (% of a core)", "idle_core_percent", 1, "%.3f")
    row("server memory per caller in a game (KiB)", "rss_per_node_kib", 1, "%.1f")
    for (key in value) {
      split(key, part, SUBSEP)
      if (part[1] != "F" || part[2] !~ /mbps/) continue
      n = part[2]; sub(/.*mbps/, "", n)
      kind = part[2] ~ /^pinned/ ? "pinned" : "free"
      rate = value[key]
      if (rate > best[kind]) {
        best[kind] = rate
        best_cpu[kind] = value["F", (kind == "pinned" ? "pinned_" : "") "floor_cpu_s_per_mb" (n + 1)]
      }
      if (!(kind in low) || rate < low[kind]) low[kind] = rate
    }
    x1 = value["X", "flood1_mbps"]
    for (k = 1; k <= 2; k++) {
      kind = k == 1 ? "free" : "pinned"
      printf "%-58s %12.1f %12s %10s\n", "same-protocol floor, 1 game, " (k == 1 ? "free (MB/s; best of 5)" : \
             "on one core (MB/s; best of 3)"), best[kind], "", ""
      printf "%-58s %12s %12s %10.2f\n", "  XARN game output, 1 caller / this floor", "", "",
             (best[kind] > 0 ? x1 / best[kind] : 0)
      printf "  slowest run %.1f MB/s; CPU per MB in the best run %.2f ms\n", low[kind], best_cpu[kind] * 1000
    }
    printf "keystrokes per second, %d callers: XARN %.0f, socat %.0f (run 1)\n", nodes, value["X", "keys_rate_run1"],
           value["S", "keys_rate_run1"]
    printf "\n%-58s %12s %12s %10s\n", "WebSocket path", "XARN", "websockify", "XARN/wsfy"
    web_row("keystroke round trip p50, 1 caller (us)", "web_keys1_p50_us")
    web_row("keystroke round trip p50, " web_nodes " callers (us)", "web_keys_p50_us")
    web_row("keystroke round trip p99, " web_nodes " callers (us)", "web_keys_p99_us")
    web_row("CPU per keystroke round trip, " web_nodes " callers (us)", "web_keys_cpu_us")
    printf "\n%-58s %12s %12s %10s\n", "SSH path", "XARN", "sshd", "XARN/sshd"
    ssh_row("keystroke round trip p50, 1 caller (us)", "ssh_keys1_p50_us")
    ssh_row("keystroke round trip p99, 1 caller (us)", "ssh_keys1_p99_us")
    ssh_row("keystroke round trip p50, " ssh_nodes " callers (us)", "ssh_keys_p50_us")
    ssh_row("keystroke round trip p99, " ssh_nodes " callers (us)", "ssh_keys_p99_us")
    ssh_row("CPU per keystroke round trip, " ssh_nodes " callers (us)", "ssh_keys_cpu_us")
    ssh_row("new connections per second (" ssh_handshakes " to the door)", "ssh_handshakes_per_s")
    ssh_row("CPU per new connection (us)", "ssh_handshake_cpu_us")
    printf "\nconnect storm, XARN at NodeMax %d: %d connects in bursts of %d within %.0f ms\n", node_max,
           value["T", "storm_connects"], value["T", "storm_burst"], value["T", "storm_issued_ms"]
    printf "  got a node %d, refused in words %d (slowest answer %.0f ms), hanging %d, never connected %d,\n",
           value["T", "storm_node"], value["T", "storm_words"], value["T", "storm_words_slowest_ms"],
           value["T", "storm_hanging"], value["T", "storm_unconnected"]
    printf "  reset or refused by TCP %d, cut after some bytes %d; nodes taken again afterwards: %d of %d\n",
           value["T", "storm_tcp"], value["T", "storm_other"], value["T", "storm_nodes_after"], node_max
  }' "$tmp/all"
