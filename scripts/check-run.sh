#!/usr/bin/env bash
# Runs the README's run command the way a new user would and checks that the daemon
# it starts answers an overlay hello with a welcome, that its web server serves
# the app page, that the command prints a web address that answers and the
# party's room code, that start-up logs stay short, and that it stops on SIGTERM.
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

. scripts/ports.sh
# Ports come from below the ephemeral range, so no connection made meanwhile
# takes one as its source and none can join itself.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
pick_port() {
  local p low=10000 span=$((ephemeral_low - 10000))
  [ "$span" -ge 1000 ] || { low=1024; span=$((ephemeral_low - 1024)); }
  for _ in $(seq 200); do
    p=$((low + RANDOM % span))
    if port_unused "$p"; then echo "$p"; return 0; fi
  done
  echo "no free port found" >&2; return 1
}
port=$(pick_port)
web_port=$(pick_port)
while [ "$web_port" = "$port" ]; do web_port=$(pick_port); done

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
until listening "$port"; do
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

# One GET or POST on the web server: prints the whole answer, head and body.
web_call() {  # host port method path [json body]
  timeout 10 bash -c 'exec 4<>"/dev/tcp/$0/$1" || exit 1
    printf "%s %s HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s" \
      "$2" "$3" "$0" "$1" "${#4}" "$4" >&4 && cat <&4' "$1" "$2" "$3" "$4" "${5:-}" 2>/dev/null
}

# The run command prints where phones join once the daemon listens.
deadline=$((SECONDS + 30))
until grep -q '^  code ' "$tmp/run.log"; do
  [ $SECONDS -lt $deadline ] || fail "the run command printed no room code within 30s of the daemon listening"
  sleep 0.2
done
printed_address=$(sed -n 's/^  open  *//p' "$tmp/run.log" | head -n 1)
printed_code=$(sed -n 's/^  code  *\([^ ]*\).*/\1/p' "$tmp/run.log" | head -n 1)
printed_logs=$(sed -n 's/^  logs  *\([^ ]*\).*/\1/p' "$tmp/run.log" | head -n 1)
[[ $printed_address =~ ^http://([0-9.]+):([0-9]+)$ ]] || fail "the printed web address is not http://<address>:<port>: $printed_address"
address_host=${BASH_REMATCH[1]}
address_port=${BASH_REMATCH[2]}
[ "$address_port" = "$web_port" ] || fail "the printed web address names port $address_port, the web server is on $web_port"
# The address is one of this machine's own, so asking it never leaves the machine.
own=" 127.0.0.1 $(hostname -I 2>/dev/null || true) "
[[ $own == *" $address_host "* ]] || fail "the printed web address $printed_address is not an address of this machine ($own)"
page=$(web_call "$address_host" "$address_port" GET /) || fail "the printed web address $printed_address did not answer"
[[ $page == "HTTP/1.1 200"* ]] || fail "the printed web address $printed_address did not answer 200: ${page:0:200}"
[ "$printed_logs" = "$tmp/local/Velvary/daemon.log" ] || fail "the printed log file is not the daemon's: $printed_logs"

# The printed code is the party's room: a phone with a profile joins with it,
# and not with another code.
[[ $printed_code =~ ^[A-Z0-9]{6}$ ]] || fail "the printed room code is not six letters and digits: $printed_code"
profile='{"id":"check-run-phone","username":"Check","avatar":""}'
answer=$(web_call 127.0.0.1 "$web_port" POST /api/profiles "$profile") || fail "POST /api/profiles did not answer"
[[ $answer == "HTTP/1.1 200"* ]] || fail "POST /api/profiles was refused: ${answer:0:200}"
other_code=AAAAAA
[ "$printed_code" = "$other_code" ] && other_code=BBBBBB
answer=$(web_call 127.0.0.1 "$web_port" POST /api/local-room/join "{\"code\":\"$other_code\",\"profile\":\"check-run-phone\"}")
[[ $answer == "HTTP/1.1 404"* ]] || fail "a join with a code that is not the room's was not refused with 404: ${answer:0:200}"
answer=$(web_call 127.0.0.1 "$web_port" POST /api/local-room/join "{\"code\":\"$printed_code\",\"profile\":\"check-run-phone\"}")
[[ $answer == "HTTP/1.1 204"* ]] || fail "a join with the printed room code $printed_code was not taken: ${answer:0:200}"

# Start-up leaves a short log a host can read.
log_lines=$(wc -l <"$printed_logs")
[ "$log_lines" -lt 30 ] || fail "daemon.log holds $log_lines lines after start-up (fewer than 30 expected): $(head -n 40 "$printed_logs")"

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
echo "check-run: the run command starts a daemon that welcomes an overlay, serves the app page, prints where phones join and stops on SIGTERM"
