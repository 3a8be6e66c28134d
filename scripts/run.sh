#!/usr/bin/env bash
# Starts the demo from the build tree that `make test` uses (make run builds it first): the device
# simulator with its demo scenario, the recorder service in the foreground and, when a display is
# available, the desktop client. Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
SVC="$BUILD/service/kovansvc"
SIM="$BUILD/tools/devsim/kovan-devsim"
CTL="$BUILD/tools/kovanctl/kovanctl"
CLIENT="$BUILD/client/kovan"
PORT=18000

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
fi
LOG="$HOME_DIR/Data/Kovan.LOG"

pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The service is up once its port takes a connection (a bare connection, no login: it displaces nobody).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
if listening; then
  echo "run: something already listens on port $PORT (another kovansvc?); stop it first." >&2
  exit 1
fi

# The demo phone book, filled once before the service starts (it loads the book at start).
if [ -f scripts/demo-phonebook.sh ]; then
  bash scripts/demo-phonebook.sh "$BUILD" "$HOME_DIR" || echo "(the demo phone book was not filled; the demo runs without names)"
fi

rm -f "$SOCK"
"$SIM" --socket "$SOCK" --demo &
pids+=($!)
"$SVC" -S --home "$HOME_DIR" &
svc_pid=$!
pids+=($svc_pid)

for _ in $(seq 1 300); do
  listening && break
  kill -0 "$svc_pid" 2>/dev/null || { echo "run: kovansvc ended; see $LOG" >&2; exit 1; }
  sleep 0.1
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$CLIENT" ]; then
  "$CLIENT" "localhost:$PORT" &
  pids+=($!)
  echo "Kovan demo: the client is connected to the demo service (home $HOME_DIR)."
else
  cat <<MSG

Kovan demo is running: simulated calls come every couple of minutes.
  Service log:  $LOG
  Watch the lines in a second terminal:
    $PWD/$CTL states --follow
  Search the calls:
    $PWD/$CTL search --where 'RECORD.ID > 0' --all
MSG
  if [ -x "$CLIENT" ]; then
    echo "  (no display: start $CLIENT on a desktop to see the client)"
  fi
  echo "Ctrl+C stops the demo."
  echo
fi
# Show the service log as it grows (the device being found, lines coming and going).
touch "$LOG" 2>/dev/null || true
tail -n 0 -F "$LOG" 2>/dev/null &
pids+=($!)
wait "$svc_pid"
