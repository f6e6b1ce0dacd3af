#!/usr/bin/env bash
# Installs dependencies, builds the programs and starts Velvary through its
# launcher, which starts the daemon with its web server on.
# Usage: scripts/run.sh [127.0.0.1:<port> | <port>]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVARY_TESTS=OFF
cmake --build build/release -j"$(nproc)"
launcher=build/release/package/velvary-launcher
if [ ! -x "$launcher" ]; then
  echo "velvary-launcher is not built yet; the libraries are in build/release" >&2
  exit 0
fi
# The launcher takes a port; the daemon always listens on 127.0.0.1.
args=("$@")
if [ ${#args[@]} -gt 0 ]; then
  case "${args[0]}" in
    127.0.0.1:*) args[0]=${args[0]#127.0.0.1:} ;;
    *:*) echo "run.sh: the daemon listens on 127.0.0.1 only: ${args[0]}" >&2; exit 2 ;;
  esac
fi
# Where the launcher keeps the logs, found as it finds its data directory:
# VELVARY_DATA_DIR, else LOCALAPPDATA/Velvary, else the XDG data folder.
if [ -n "${VELVARY_DATA_DIR+set}" ]; then
  data_dir=$VELVARY_DATA_DIR
elif [ -n "${LOCALAPPDATA+set}" ]; then
  data_dir=$LOCALAPPDATA/Velvary
elif [[ ${XDG_DATA_HOME:-} == /* ]]; then
  data_dir=$XDG_DATA_HOME/velvary
else
  data_dir=${HOME:-~}/.local/share/velvary
fi

# The daemon's port (the launcher's first argument, else 7912) and its web
# server's (7913 unless the test setting names another).
daemon_port=7912
if [ ${#args[@]} -gt 0 ] && [[ ${args[0]} =~ ^[0-9]+$ ]]; then daemon_port=${args[0]}; fi
web_port=7913
if [[ ${VELVARY_TEST_WEB_PORT:-} =~ ^[0-9]+$ ]] && [ "$VELVARY_TEST_WEB_PORT" -ge 1 ] &&
   [ "$VELVARY_TEST_WEB_PORT" -le 65535 ]; then
  web_port=$VELVARY_TEST_WEB_PORT
fi

. scripts/ports.sh

# Once the daemon listens, asks its web server which room phones join (the same
# view the lobby shows) and prints where to go. It runs beside the launcher,
# which takes this shell's place, and gives up when the launcher is gone.
announce() {
  local launcher_pid=$1 deadline=$((SECONDS + 120)) links=""
  until listening "$daemon_port" && links=$(timeout 5 bash -c 'exec 4<>"/dev/tcp/127.0.0.1/$0" &&
      printf "GET /api/player-links HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" >&4 && cat <&4' \
      "$web_port" 2>/dev/null) && [[ $links == "HTTP/1.1 200"* ]]; do
    kill -0 "$launcher_pid" 2>/dev/null || return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "run.sh: the web server on port $web_port did not answer; see $data_dir/daemon.log" >&2
      return 0
    fi
    sleep 0.2
  done
  local room
  room=$(printf '%s' "${links#*$'\r\n\r\n'}" | node -e '
    let text = ""; process.stdin.on("data", c => text += c).on("end", () => {
      const room = JSON.parse(text).room || {};
      const url = room.join_url || "";
      const code = room.room_code || "";
      console.log(url.replace(/\/?\?.*$/, "") + "\n" + code + "\n" + url);
    });') || { echo "run.sh: the web server's room view did not read" >&2; return 0; }
  local web_address code join_url
  { read -r web_address; read -r code; read -r join_url; } <<<"$room" || true
  cat <<BLOCK

Velvary is running. Phones on this network join the party:
  open     $web_address
  code     $code   (or open $join_url)
  logs     $data_dir/daemon.log and daemon-errors.log
Stop it with Ctrl+C.

BLOCK
}

( announce "$$" </dev/null & )
exec "$launcher" "${args[@]}"
