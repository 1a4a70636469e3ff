#!/usr/bin/env bash
# scripts/run in a tree of its own, with stand-ins for what it builds and
# starts (scripts/setup and cmake do nothing; the launcher records that it
# was started and what the service's log held then) and the real development
# service:
#   run_script_test.sh path/to/scripts/run path/to/zorvik-fake-service
# The script's port is replaced in the copy: by 0 (any free port) for a run
# alone, and by the port of a service the test started on a free port for a
# run started while another one runs. No fixed port is used.
set -uo pipefail
script=${1:?usage: run_script_test.sh path/to/scripts/run path/to/zorvik-fake-service}
service_program=${2:?usage: run_script_test.sh path/to/scripts/run path/to/zorvik-fake-service}
service_program=$(realpath "$service_program")
work=$(mktemp -d)
first=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null; wait "$first" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"

failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  if [ -f "$run_output" ]; then
    echo "  the run's output:"
    sed 's/^/  | /' "$run_output"
  fi
  failures=$((failures + 1))
}

# A tree holding the script with its port line set to $2, in folder $1.
make_tree() {
  local tree=$1 port=$2
  mkdir -p "$tree/scripts" "$tree/build/dev/bin"
  sed "s/^port=[0-9]*\$/port=$port/" "$script" >"$tree/scripts/run"
  chmod +x "$tree/scripts/run"
  grep -qx "port=$port" "$tree/scripts/run" || { echo "FAIL: scripts/run names its port on no line 'port=N'"; exit 1; }
  printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
  chmod +x "$tree/scripts/setup"
  ln -s "$service_program" "$tree/build/dev/bin/zorvik-fake-service"
  cat >"$tree/build/dev/bin/zorvik-launcher" <<'STANDIN'
#!/bin/sh
cat build/dev/fake-service/service.log >>launcher-started 2>/dev/null
echo started >>launcher-started
STANDIN
  chmod +x "$tree/build/dev/bin/zorvik-launcher"
}

# Runs the tree's script with a display and a bus named (the stand-in
# launcher needs neither); its exit status in $status, its output in the
# file $run_output.
run_tree() {
  local tree=$1
  status=0
  (cd "$tree" && env PATH="$work/bin:$PATH" DISPLAY=:stand-in DBUS_SESSION_BUS_ADDRESS=unix:path=/stand-in \
    scripts/run >"$run_output" 2>&1) || status=$?
}

# What is in the service's folder besides its log and sessions (a file of a
# run's own left behind).
left_behind() {
  (cd "$1/build/dev/fake-service" && ls -A | grep -vx -e service.log -e sessions.json)
}

# A run alone: the launcher starts once the service listens, with the
# service's output in the log.
case_name="a run alone"
tree="$work/alone"
run_output="$work/alone.output"
make_tree "$tree" 0
run_tree "$tree"
[ "$status" = 0 ] || fail "exit status $status, expected the launcher's 0"
grep -qx started "$tree/launcher-started" 2>/dev/null || fail "the launcher was not started"
grep -q "^zorvik-fake-service listening on http://127.0.0.1:" "$tree/launcher-started" 2>/dev/null ||
  fail "the service's log did not say it listened when the launcher started"
extra=$(left_behind "$tree")
[ -z "$extra" ] || fail "left in the service's folder: $extra"

# A run started while another one runs (its service listening on the port,
# its log saying so): each time it says the port is taken, starts no
# launcher and leaves the running one's log and service as they were.
case_name="a second run"
tree="$work/second"
run_output="$work/second.output"
mkdir -p "$tree/build/dev/fake-service"
log="$tree/build/dev/fake-service/service.log"
"$service_program" --port 0 --sessions "$tree/build/dev/fake-service/sessions.json" >"$log" 2>&1 &
first=$!
port=""
while [ -z "$port" ]; do
  kill -0 "$first" 2>/dev/null || { echo "FAIL: the first service did not start:"; cat "$log"; exit 1; }
  port=$(sed -n 's|^zorvik-fake-service listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$log")
  [ -n "$port" ] || sleep 0.05
done
first_log=$(cat "$log")
make_tree "$tree" "$port"
for try in $(seq 1 20); do
  case_name="a second run, try $try"
  run_tree "$tree"
  [ "$status" = 1 ] || fail "exit status $status, expected 1"
  [ ! -e "$tree/launcher-started" ] || fail "a launcher was started"
  rm -f "$tree/launcher-started"
  grep -q "zorvik-fake-service: cannot listen on 127.0.0.1:$port: Address already in use" "$run_output" ||
    fail "the service's own line is not shown"
  grep -q "scripts/run: the development service did not start: another program listens on port $port," \
    "$run_output" || fail "no hint that another program listens on the port"
  [ "$(cat "$log")" = "$first_log" ] || fail "the running service's log changed: $(cat "$log")"
  kill -0 "$first" 2>/dev/null || fail "the running service ended"
  extra=$(left_behind "$tree")
  [ -z "$extra" ] || fail "left in the service's folder: $extra"
  [ "$failures" = 0 ] || break
done

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "scripts/run: all cases passed"
