#!/usr/bin/env bash
# Runs the README's run command the way a new user would and checks that the daemon
# it starts answers an overlay hello with a welcome, that its web server serves
# the app page, and that it stops on SIGTERM.
# Every data, store and install location points into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build_wait=${VELVARY_CHECK_BUILD_WAIT:-2400}   # seconds the run command may spend installing and building
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port_free() { ! (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 40000))
    if port_free "$p"; then echo "$p"; return 0; fi
  done
  echo "no free port found" >&2; return 1
}
port=$(pick_port)
web_port=$(pick_port)

mkdir -p "$tmp"/{data,config,local,roaming,store,games}
env XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    LOCALAPPDATA="$tmp/local" APPDATA="$tmp/roaming" \
    VELVARY_STORE="$tmp/store" VELVARY_INSTALL_DIR="$tmp/games" \
    VELVARY_RESUME_FILE="$tmp/resume.json" VELVARY_OFFLINE=1 \
    VELVARY_TEST_NO_CONTROLLERS=1 VELVARY_TEST_WEB_PORT="$web_port" \
    ./scripts/run.sh "127.0.0.1:$port" >"$tmp/run.log" 2>&1 &
pid=$!

fail() {
  echo "check-run: $*" >&2
  echo "--- last lines of the run command's output ---" >&2
  tail -n 40 "$tmp/run.log" >&2 || true
  exit 1
}

# Wait for the listener, bounded; the run command builds first.
deadline=$((SECONDS + build_wait))
until ! port_free "$port"; do
  kill -0 "$pid" 2>/dev/null || fail "the run command ended before the daemon listened"
  [ $SECONDS -lt $deadline ] || fail "the daemon did not listen on 127.0.0.1:$port within ${build_wait}s"
  sleep 0.2
done

# Say hello as an overlay over a plain line connection and require a welcome.
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "the daemon stopped listening on 127.0.0.1:$port right after it began"
printf '%s\n' '{"type":"hello","role":"overlay"}' >&3
reply=""
IFS= read -r -t 10 reply <&3 || fail "no answer to an overlay hello within 10s"
exec 3>&-
case "$reply" in
  '{"type":"welcome"'*) ;;
  *) fail "the first answer to an overlay hello was not a welcome: ${reply:0:200}" ;;
esac

# The web server (VELVARY_WEB is on in the run command) answers the app page.
page=$(timeout 10 bash -c 'exec 4<>"/dev/tcp/127.0.0.1/$0" &&
  printf "GET /mobile HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" >&4 && cat <&4' "$web_port" 2>/dev/null) ||
  fail "the web server on 127.0.0.1:$web_port did not answer GET /mobile within 10s"
case "$page" in
  "HTTP/1.1 200"*'<body class="studio-page">'*) ;;
  *) fail "GET /mobile on the web server did not give the app page: ${page:0:200}" ;;
esac

kill -TERM "$pid"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the daemon was still running 5s after SIGTERM"
fi
wait "$pid" 2>/dev/null || true
pid=""
echo "check-run: the run command starts a daemon that welcomes an overlay, serves the app page and stops on SIGTERM"
