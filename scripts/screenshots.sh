#!/usr/bin/env bash
# Regenerates docs/screenshots/: starts the device simulator with a scripted call, the service in a
# scratch home and the client's screenshot tour under Xvfb, which saves one PNG per page.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-docs/screenshots}
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target kovan kovansvc kovan-devsim kovan-screenshots

HOME_DIR=$(mktemp -d /tmp/kovan-shots.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$HOME_DIR"
}
trap cleanup EXIT INT TERM

# A call: caller ID with the first ring, answered while ringing, a tone on the line; the microphone
# records too. The tour waits for the pop-up while it rings, then for the answered call.
cat > "$HOME_DIR/tour.script" <<'SCRIPT'
10   ring on
10.5 cid-fsk 05321234567
24   hook off
24   audio 1 tone 440 -20
24.5 ring off
26   mic-button down
27   mic-button up
27   audio 2 tone 800 -18
SCRIPT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
SOCK="$HOME_DIR/sim.sock"
printf '[General]\nListenPort=%s\nWritePort=1\n[Devices]\nSimSocket=%s\n' "$PORT" "$SOCK" > "$HOME_DIR/Kovan.INI"
"$BUILD/tools/devsim/kovan-devsim" --socket "$SOCK" --script "$HOME_DIR/tour.script" >"$HOME_DIR/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$SOCK" ] && break; sleep 0.1; done
"$BUILD/service/kovansvc" -S --home "$HOME_DIR" >"$HOME_DIR/svc.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.1; done

mkdir -p "$OUT"
# The tour keeps its settings in the scratch home, not in the user's.
XDG_CONFIG_HOME="$HOME_DIR/config" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x720x24" \
  "$BUILD/client/kovan-screenshots" --address "127.0.0.1:$PORT" --out "$OUT"
echo "Screenshots in $OUT"
