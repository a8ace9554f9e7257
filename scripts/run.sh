#!/usr/bin/env bash
# Runs the client in console mode under Wine against the local development service, which
# confirms every pairing code by itself after a few seconds. Stop with Ctrl-C.
# Its state (token, log) lives in build/run-state.
# With --desktop: the installed client in desktop mode instead (scripts/run_desktop.py).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
if [ "${1:-}" = "--desktop" ]; then
  exec python3 scripts/run_desktop.py
fi
source scripts/wine-env.sh
vt_wine_prefix_ready

port=${VT_PORT:-8787}
python3 tools/devservice/devservice.py --port "$port" --auto-confirm 5 --next-in 10 &
svc=$!
trap 'kill $svc 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.1
done

state="$root/build/run-state"
mkdir -p "$state"
win_state="Z:${state//\//\\}"
win_exe="Z:${root//\//\\}\\build\\windows\\VeltranoAC.exe"
echo "Estado local en $state (registro: $state/VeltranoAC/vtclient.log)"
wine cmd /c "set LOCALAPPDATA=$win_state&& $win_exe --no-tray --api http://127.0.0.1:$port"
