#!/usr/bin/env bash
# scripts/launch.sh <build tree> [program arguments]: starts the program "Nexel View" of a built
# tree, as the run command does, on $DISPLAY. Without a display it runs on a private Xvfb server
# whose framebuffer leaves room for the virtual display, prints the manual-pairing code, and starts
# the Avahi daemon when none runs (QV_RUN_ADVERTISE=0: it does not), so that a tablet can still
# find it and connect. Ends when the program ends, with its status; what this script started
# (Xvfb, avahi-daemon) ends with it. The program ends cleanly on SIGTERM and SIGINT.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/program.sh
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: scripts/launch.sh <build tree> [program arguments]" >&2
  exit 2
fi
tree=$(cd "$1" && pwd)
shift
program="$tree/$program_path"
if [ ! -x "$program" ]; then
  echo "run: $program was not built" >&2
  exit 1
fi
# What the program launches, and the device injector, lie beside it.
for companion in "${program_companions[@]}" "${program_tools[@]}"; do
  if [ ! -x "$tree/${program_path%/*}/$companion" ]; then
    echo "run: $companion is missing beside $program" >&2
    exit 1
  fi
done
program_arguments=()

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
  # A framebuffer larger than its monitor, which takes the top left as a desktop's screen would:
  # the rest is room for the virtual display the tablet asks for.
  mkfifo "$scratch/display"
  Xvfb -displayfd 3 -noreset -screen 0 6400x2400x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  started+=($!)
  read -r number <"$scratch/display" || true
  if [ -z "${number:-}" ]; then
    echo "run: the private Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  if ! "$tree/Platform/Display/qv-xvfb-monitor" "$DISPLAY" 1920 1080; then
    echo "run: the private Xvfb server's monitor could not be set" >&2
    exit 1
  fi
  echo "run: no display: running on a private Xvfb server at $DISPLAY (a 1920 x 1080 monitor)"
  # Nobody can click through a window here: the program prints how a tablet pairs.
  program_arguments+=(-printPairingCode)

  bus=/run/dbus/system_bus_socket
  bus_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
  }
  if [ "${QV_RUN_ADVERTISE:-1}" = 0 ]; then
    echo "run: not advertised (QV_RUN_ADVERTISE=0)"
  elif pgrep -x avahi-daemon >/dev/null; then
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
"$program" "${program_arguments[@]}" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
status=0
wait "$pid" || status=$?
# A signal interrupts the first wait (status 128 + n); the program's own status comes from a
# second wait, whether it is still shutting down or has already ended. A program that a signal
# ended gives the same status again.
if [ "$status" -gt 128 ]; then
  status=0
  wait "$pid" || status=$?
fi
exit "$status"
