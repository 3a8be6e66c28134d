#!/usr/bin/env bash
# Gives the demo home's phone book a few entries, once, so that the demo's callers show with their names.
# Run it before the simulator and the service start:  scripts/demo-phonebook.sh BUILD_DIR HOME_DIR
# A home without a database gets one first: the service is started once without devices and stopped as
# soon as it has created Kovan.db (the service writes its own schema, and makes the Data folder and the
# database with its own modes, 0750 and 0640). Nothing here creates a file or folder before it: sqlite3
# would make an empty Kovan.db 0644 just by being asked. A phone book that already has entries is left
# alone.
set -euo pipefail
# What sqlite3 adds beside the database (its -wal and -shm) is private too.
umask 027
build=${1:?usage: demo-phonebook.sh BUILD_DIR HOME_DIR}
home=${2:?usage: demo-phonebook.sh BUILD_DIR HOME_DIR}
db="$home/Data/Kovan.db"
svc="$build/service/kovansvc"
command -v sqlite3 >/dev/null || { echo "demo-phonebook: sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 1; }

tables() {
  [ -s "$db" ] || { echo 0; return; }
  sqlite3 -cmd ".timeout 2000" "$db" "SELECT COUNT(*) FROM sqlite_master WHERE name = 'PBNUMBERS'" 2>/dev/null || echo 0
}

if [ "$(tables)" != "1" ]; then
  [ -x "$svc" ] || { echo "demo-phonebook: $svc is not built" >&2; exit 1; }
  # The simulator is not running yet, so this run finds no device.
  "$svc" -S --home "$home" </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    [ "$(tables)" = "1" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$(tables)" = "1" ] || { echo "demo-phonebook: the service did not create $db" >&2; exit 1; }
fi

sqlite3 -cmd ".timeout 5000" "$db" <<'SQL'
BEGIN;
CREATE TEMP TABLE demo(name TEXT, note TEXT, number TEXT);
INSERT INTO demo VALUES
  ('Ayşe Yılmaz', 'Müşteri, Kadıköy şubesi', '05321234567'),
  ('Kovan Destek', 'Teknik destek hattı', '02125550123'),
  ('Mehmet Demir', 'Tedarikçi', '02165550199');
INSERT INTO PHONEBOOK (PB_NAME, EMAIL, ADDRESS, NOTE)
  SELECT name, '', '', note FROM demo WHERE (SELECT COUNT(*) FROM PHONEBOOK) = 0;
INSERT INTO PBNUMBERS (PBNUMBER, PB_ID)
  SELECT demo.number, PHONEBOOK.ID FROM demo JOIN PHONEBOOK ON PHONEBOOK.PB_NAME = demo.name
  WHERE NOT EXISTS (SELECT 1 FROM PBNUMBERS WHERE PBNUMBER = demo.number);
COMMIT;
SQL
