#!/usr/bin/env bash
# Builds Kovan and starts the demo: the device simulator, the recorder service in the foreground and,
# when a display is available, the desktop client. Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DKOVAN_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)"

if [ ! -x build-run/service/kovansvc ]; then
  cat <<'MSG'
Kovan's shared foundation is built. The recorder service (kovansvc), the device simulator
(kovan-devsim) and the desktop client (kovan) are not part of this build yet; once they are,
`make run` starts the simulator with a demo scenario, the service in the foreground and the client.
MSG
  exit 0
fi

HOME_DIR="$PWD/build/demo-home"
mkdir -p "$HOME_DIR/Data"
SOCK="$HOME_DIR/devsim.sock"
if [ ! -f "$HOME_DIR/Kovan.INI" ]; then
  printf '[Devices]\nSimSocket=%s\n' "$SOCK" > "$HOME_DIR/Kovan.INI"
fi
bash scripts/demo-phonebook.sh build-run "$HOME_DIR" || echo "(the demo phone book was not filled; callers show without names)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM
if [ -x build-run/tools/devsim/kovan-devsim ]; then
  rm -f "$SOCK"
  build-run/tools/devsim/kovan-devsim --socket "$SOCK" --demo &
  pids+=($!)
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build-run/client/kovan ]; then
  (sleep 2; build-run/client/kovan) &
  pids+=($!)
fi
echo "Kovan home: $HOME_DIR (log: $HOME_DIR/Data/Kovan.LOG)"
# Show the service log as it grows (the device being found, lines coming and going).
touch "$HOME_DIR/Data/Kovan.LOG"
tail -n 0 -F "$HOME_DIR/Data/Kovan.LOG" &
pids+=($!)
build-run/service/kovansvc -S --home "$HOME_DIR"
