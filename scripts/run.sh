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
source scripts/compiling.sh
if [ ! -f build/run/CMakeCache.txt ]; then
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE= -DQV_BUILD_BENCHMARKS=OFF
fi
"${compiling[@]}" cmake --build build/run --target NexelView
program="$root/build/run/Wicket/App/Nexel View"

started=()
bus_started=""
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nexel-view-run.XXXXXX")
cleanup() {
  local i
  # Last started, first ended: the Avahi daemon before the bus it uses.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  # The bus started here leaves its socket behind.
  if [ -n "$bus_started" ]; then rm -f /run/dbus/system_bus_socket; fi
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

  bus=/run/dbus/system_bus_socket
  bus_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
  }
  if pgrep -x avahi-daemon >/dev/null; then
    echo "run: using the running Avahi daemon"
  elif [ "$(id -u)" -ne 0 ]; then
    echo "run: no Avahi daemon and not root to start one: the program is not advertised"
  else
    # A container often has no system bus, which the Avahi daemon needs: start one for this run
    # (a socket nobody answers on is left over from an earlier one).
    if ! bus_answers; then
      rm -f "$bus"
      mkdir -p /run/dbus
      bus_started=1
      dbus-daemon --system --nofork --nopidfile >"$scratch/dbus.log" 2>&1 &
      started+=($!)
      for _ in $(seq 50); do
        bus_answers && break
        kill -0 "${started[-1]}" 2>/dev/null || break
        sleep 0.1
      done
      if bus_answers; then
        echo "run: no system D-Bus: started one for this run"
      else
        echo "run: no system D-Bus, and it did not start:"
        cat "$scratch/dbus.log"
      fi
    fi
    if bus_answers; then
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
    else
      echo "run: the program is not advertised; point the tablet at this machine's address"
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
