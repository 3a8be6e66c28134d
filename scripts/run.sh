#!/usr/bin/env bash
# Starts the demo from the build tree that `make test` uses (make run builds it first): the device
# simulator with its demo scenario, the recorder service in the foreground and, when a display is
# available, the desktop client. The service has the terminal: its keys l (log path), r (restart) and
# q (quit) work here, and Ctrl+C (or q) ends the demo with status 0.
# Another port than 18000:  make run PORT=18001   (or PORT=18001 scripts/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
SVC="$BUILD/service/kovansvc"
SIM="$BUILD/tools/devsim/kovan-devsim"
CTL="$BUILD/tools/kovanctl/kovanctl"
CLIENT="$BUILD/client/kovan"
PORT="${PORT:-18000}"
case "$PORT" in
  ''|*[!0-9]*) echo "run: PORT must be a port number, not '$PORT'" >&2; exit 2 ;;
esac

for program in "$SVC" "$SIM" "$CTL"; do
  if [ ! -x "$program" ]; then
    echo "run: $program is missing; build first with: make build" >&2
    exit 1
  fi
done

# The demo home holds recordings and the database: private to this user and its group.
HOME_DIR="$PWD/$BUILD/demo-home"
mkdir -p -m 0750 "$HOME_DIR"
chmod 0750 "$HOME_DIR"
SOCK="$HOME_DIR/devsim.sock"
if [ ! -f "$HOME_DIR/Kovan.INI" ]; then
  (umask 027; printf '[General]\nListenPort=%s\n[Devices]\nSimSocket=%s\n' "$PORT" "$SOCK" > "$HOME_DIR/Kovan.INI")
elif ! grep -qx "ListenPort=$PORT" "$HOME_DIR/Kovan.INI"; then
  # The demo home of an earlier run on another port.
  sed -i "s/^ListenPort=.*/ListenPort=$PORT/" "$HOME_DIR/Kovan.INI"
fi
LOG="$HOME_DIR/Data/Kovan.LOG"

pids=()
# The service changes the terminal's modes for its keys and restores them when it ends; killed, it could
# not, so they are put back here too.
tty_modes=""
if [ -t 0 ]; then tty_modes=$(stty -g 2>/dev/null || true); fi
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$tty_modes" ]; then stty "$tty_modes" 2>/dev/null || true; fi
}
trap cleanup EXIT
# A stop asked for while the service does not hold the terminal yet (or without a terminal) is a clean end.
trap 'cleanup; exit 0' INT TERM

# The service is up once its port takes a connection (a bare connection, no login: it displaces nobody).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
if listening; then
  echo "run: something already listens on port $PORT (another kovansvc?)." >&2
  echo "     Stop it first, or run the demo on another port:  make run PORT=$((PORT + 1))" >&2
  exit 1
fi

# The demo phone book, filled once before the service starts (it loads the book at start).
if [ -f scripts/demo-phonebook.sh ]; then
  bash scripts/demo-phonebook.sh "$BUILD" "$HOME_DIR" || echo "(the demo phone book was not filled; the demo runs without names)"
fi

rm -f "$SOCK"
"$SIM" --socket "$SOCK" --demo &
pids+=($!)
# The service reads its keys from this terminal (a background job's input would be /dev/null).
exec 3<&0
"$SVC" -S --home "$HOME_DIR" <&3 3<&- &
svc_pid=$!
pids+=($svc_pid)

for _ in $(seq 1 300); do
  listening && break
  kill -0 "$svc_pid" 2>/dev/null || { echo "run: kovansvc ended; see $LOG" >&2; exit 1; }
  sleep 0.1
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$CLIENT" ]; then
  "$CLIENT" "localhost:$PORT" </dev/null &
  pids+=($!)
  echo "Kovan demo: the client is connected to the demo service (home $HOME_DIR)."
else
  HOST_OPTION=""
  [ "$PORT" = 18000 ] || HOST_OPTION=" --host localhost:$PORT"
  cat <<MSG

Kovan demo is running: simulated calls come every couple of minutes.
  Service log:  $LOG
  In a second terminal, either watch the lines:
    $PWD/$CTL$HOST_OPTION states --follow
  or search the calls:
    $PWD/$CTL$HOST_OPTION search --where 'RECORD.ID > 0' --all
  One at a time: the service keeps one client session, and each login ends the one before
  (a follower then says "another client logged in").
MSG
  if [ -x "$CLIENT" ]; then
    echo "  (no display: start $CLIENT on a desktop to see the client)"
  fi
  echo "Keys of the service here: l log path, r restart, q or Ctrl+C stops the demo."
  echo
fi
# Show the service log as it grows (the device being found, lines coming and going).
touch "$LOG" 2>/dev/null || true
tail -n 0 -F "$LOG" 2>/dev/null </dev/null &
pids+=($!)
wait "$svc_pid"
