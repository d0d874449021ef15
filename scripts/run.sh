#!/usr/bin/env bash
# Builds the program "Nexel View" (Release, no sanitizers, no benchmarks, in build/run) and runs
# it on $DISPLAY. Without a display it runs on a private Xvfb server, and starts the Avahi daemon
# when none runs, so that a tablet can still find it and connect. Arguments go to the program
# (for instance -fullscreen). Ends when the program ends, with its status; what this script
# started (Xvfb, avahi-daemon) ends with it.
#
# Nothing is written into $HOME beyond what the program itself keeps in its XDG folders (logs,
# settings, its runtime tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
if [ ! -f build/run/CMakeCache.txt ]; then
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE= -DQV_BUILD_BENCHMARKS=OFF
fi
cmake --build build/run --target NexelView
program="$root/build/run/Wicket/App/Nexel View"

started=()
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nexel-view-run.XXXXXX")
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb writes the display number it chose to the descriptor, once it accepts clients.
  mkfifo "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  started+=($!)
  read -r number <"$scratch/display" || true
  if [ -z "${number:-}" ]; then
    echo "run: the private Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  echo "run: no display: running on a private Xvfb server at $DISPLAY"

  if pgrep -x avahi-daemon >/dev/null; then
    echo "run: using the running Avahi daemon"
  elif [ ! -S /run/dbus/system_bus_socket ] && [ ! -S /var/run/dbus/system_bus_socket ]; then
    echo "run: no system D-Bus: the program is not advertised; point the tablet at this machine's address"
  elif [ "$(id -u)" -ne 0 ]; then
    echo "run: no Avahi daemon and not root to start one: the program is not advertised"
  else
    avahi-daemon --no-chroot --no-rlimits >"$scratch/avahi.log" 2>&1 &
    started+=($!)
    # Running once it answers its own check (it ends at once when it cannot start).
    for _ in $(seq 50); do
      avahi-daemon --check 2>/dev/null && break
      kill -0 "${started[-1]}" 2>/dev/null || break
      sleep 0.1
    done
    if avahi-daemon --check 2>/dev/null; then
      echo "run: started the Avahi daemon"
    else
      echo "run: the Avahi daemon did not start: the program is not advertised"
      cat "$scratch/avahi.log"
    fi
  fi
fi

# The program ends cleanly on SIGTERM and SIGINT; pass them on and wait for it.
"$program" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
status=0
wait "$pid" || status=$?
# A signal interrupts the first wait; the program is still shutting down.
if kill -0 "$pid" 2>/dev/null; then wait "$pid" || status=$?; fi
exit "$status"
