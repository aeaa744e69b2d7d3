#!/usr/bin/env bash
# Builds XARN and runs it on a demo configuration of its own under demo/:
# a store, a server directory with the stand-in game programs, and one game
# made by the stand-in universe creator. Players: telnet localhost 2323, or
# ssh -p 2222 anyname@localhost, or a browser at http://localhost:8023/.
# Administrators: telnet localhost 2003, or ssh -p 2224 admin@localhost
# (password qorvu).
#
# The demo listens on 127.0.0.1 only. XARN_DEMO_NETWORK=1 opens its ports on
# every address of the machine, and only once the admin password is no longer
# the published one (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXARN_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

demo="$PWD/demo"
root="$demo/root"
game="$root/games/vantrel"
mkdir -p "$root/GAME" "$root/DescFile" "$game"
cp -f build/game/* "$root/GAME/"
cp -f data/demo/Vantrel.txt "$root/DescFile/"
[ -f "$game/QVUSER.DAT" ] || "$root/GAME/UNIFORGE.EXE" "DATA=$game" DESC=Vantrel >/dev/null

export XARN_REGISTRY="$demo/registry.db"
# Nothing the demo does may restart the machine.
export XARN_REBOOT_COMMAND="echo The demo does not reboot this machine."
reg=build/bin/xarnreg
config='Software\Quenmark\Vantrel Game Server\Configuration'
games='Software\Quenmark\Vantrel Game Server\Games'
$reg set "$config" Installed T
$reg set "$config" ServerRoot "$root"
$reg set "$config" Port 2323
$reg set "$config" AdminPort 2003
$reg set "$config" SSHPort 2222
$reg set "$config" AdminSSHPort 2224
$reg set "$config" WebPort 8023
if [ "${XARN_DEMO_NETWORK:-}" = 1 ]; then
  if [ "$($reg get "$config" AdminPassword 2>/dev/null || echo qorvu)" = qorvu ]; then
    echo "Change the admin password before opening the demo to the network:" >&2
    echo "  XARN_REGISTRY=$demo/registry.db $reg set '$config' AdminPassword 'your own secret'" >&2
    exit 1
  fi
  $reg set "$config" AddrMode 2 # every address of the machine
  where=localhost
else
  $reg set "$config" AddrMode 0 # the address below, and no other
  $reg set "$config" IPAddr 127.0.0.1
  where=127.0.0.1
fi
$reg set "$config" LoadOnStart T
$reg set "$config" Priority 1
$reg set "$config" Log T
$reg set "$games\\A" Deleted F
$reg set "$games\\A" Active T
$reg set "$games\\A" Directory "$game"
$reg set "$games\\A" Title "Vantrel"
$reg set "$games\\A" Description "Vantrel.txt"

echo "XARN demo: players  telnet $where 2323"
echo "                    or open http://$where:8023/ in a browser"
echo "           admins   telnet $where 2003  (password: see README.md)"
echo "           over SSH ssh -p 2222 anyname@$where   ssh -p 2224 admin@$where"
echo "           stop     Ctrl-C, or build/bin/xarn SHUTDOWN"
cd "$root"
exec "$OLDPWD/build/bin/xarn" "$@"
