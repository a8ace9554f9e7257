#!/usr/bin/env bash
# Runs the client in console mode under Wine against the local development service, which
# confirms every pairing code by itself after a few seconds. Stop with Ctrl-C.
# Its state lives in build/run-state: the client's (token, log) in build/run-state/VeltranoAC
# and the service's linked devices in build/run-state/devservice-devices.json, so a second run
# goes on with the stored token instead of pairing again.
# VT_PORT: the service's port on 127.0.0.1 (8787; 0 picks a free one).
# With --desktop: the installed client in desktop mode instead (scripts/run_desktop.py).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/wine-env.sh
vt_fixed_layout bash "$root/scripts/run.sh" "$@"

mode=console
case "${1:-}" in
  "") ;;
  --desktop) mode=desktop ;;
  *)
    echo "uso: bash scripts/run.sh [--desktop]" >&2
    exit 2
    ;;
esac
port=${VT_PORT:-8787}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ "$port" -gt 65535 ]; then
  echo "run.sh: VT_PORT=$port no es un puerto (0 a 65535; 0 elige uno libre)" >&2
  exit 2
fi

bash scripts/setup.sh
# Only what this run starts is built: the client, or for the desktop mode the two packages
# (this build's and the next version's, each with its client) and the tests' fake WebView2
# runtime. Cache options for the run's build (-DNAME=VALUE) go on the configure line.
if [ "$mode" = desktop ]; then
  targets=(msi msi_next fakewv2)
else
  targets=(VeltranoAC)
fi
cmake --preset windows >/dev/null
cmake --build --preset windows --target "${targets[@]}" -- -j"$(nproc)"

if [ "$mode" = desktop ]; then
  exec python3 scripts/run_desktop.py
fi

vt_wine_prefix_ready

state="$root/build/run-state"
mkdir -p "$state"
win_state="Z:${state//\//\\}"
win_exe="Z:${root//\//\\}\\build\\windows\\VeltranoAC.exe"
svc_out="$state/devservice.out"
svc="" wine_pid="" url=""

# Linux pids of this run's VeltranoAC.exe: Wine shows the Windows command line as the
# process's, and the prefix tells it from a client of another prefix.
client_pids() {
  local d cmd
  for d in /proc/[0-9]*; do
    cmd=$(tr '\0' ' ' 2>/dev/null <"$d/cmdline") || continue
    case "$cmd" in
      "$win_exe --no-tray --api $url"*)
        tr '\0' '\n' 2>/dev/null <"$d/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${d#/proc/}"
        ;;
    esac
  done
  return 0
}

# Ends what this run started and nothing else (the prefix may serve a test run at the same
# time): the client, the cmd that waits for it, the service.
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$url" ]; then
    local pids
    pids=$(client_pids)
    [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
  fi
  [ -z "$wine_pid" ] || kill "$wine_pid" 2>/dev/null || true
  if [ -n "$svc" ]; then
    kill "$svc" 2>/dev/null || true
    wait "$svc" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The service says where it listens in its first line; it may not be 127.0.0.1:$port at all
# (VT_PORT=0), and a port that another program holds ends it with its own message.
: >"$svc_out"
python3 tools/devservice/devservice.py --port "$port" --auto-confirm 5 --next-in 10 \
  --devices "$state/devservice-devices.json" >"$svc_out" &
svc=$!
for _ in $(seq 300); do
  url=$(sed -n 's/^devservice listening on //p' "$svc_out")
  [ -z "$url" ] || break
  if ! kill -0 "$svc" 2>/dev/null; then
    svc=""
    if [ "$port" != 0 ]; then
      echo "run.sh: el servicio de desarrollo no arrancó en el puerto $port; elegí otro con VT_PORT" \
        "(0 elige uno libre), por ejemplo: VT_PORT=8788 bash scripts/run.sh" >&2
    else
      echo "run.sh: el servicio de desarrollo no arrancó" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run.sh: el servicio de desarrollo no dijo dónde escucha tras 30 s" >&2
  exit 1
fi

echo "Servicio de desarrollo en $url (dispositivos vinculados: $state/devservice-devices.json)"
echo "Estado local en $state (registro: $state/VeltranoAC/vtclient.log)"
# In the background so that a signal reaches the trap at once; the terminal stays its input.
wine cmd /c "set LOCALAPPDATA=$win_state&& $win_exe --no-tray --api $url" <&0 &
wine_pid=$!
wait "$wine_pid"
