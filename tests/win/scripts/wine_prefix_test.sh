#!/usr/bin/env bash
# scripts/wine-prefix with a stand-in wine whose `wineboot --init` fails its
# first N calls (it leaves a file in the half-made prefix and says why) and
# then makes the registry file a finished prefix has:
#   wine_prefix_test.sh path/to/scripts/wine-prefix
set -uo pipefail
script=${1:?usage: wine_prefix_test.sh path/to/wine-prefix}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
if [ "$*" != "wineboot --init" ]; then
  echo "stand-in wine: unexpected call: $*" >&2
  exit 64
fi
n=$(( $(cat "$STANDIN_CALLS" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$STANDIN_CALLS"
if [ "$n" -le "$STANDIN_FAILS" ]; then
  touch "$WINEPREFIX/half-made-$n"
  echo "stand-in wineboot: call $n cannot start the session"
  exit 3
fi
# What the working call found in its folder.
ls -A "$WINEPREFIX" >"$STANDIN_FOUND"
touch "$WINEPREFIX/system.reg"
STANDIN
printf '#!/bin/sh\nexit 0\n' >"$work/wineserver"
chmod +x "$work/wine" "$work/wineserver"

failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  echo "  its output:"
  sed 's/^/  | /' "$run/output"
  failures=$((failures + 1))
}

# name | wineboot's failures | tries allowed ("" for the default) | what the folder holds first
#      | exit status | calls | what the run's output must hold ("" for nothing)
cases=(
  "works at once|0||none|0|1|"
  "fails once|1||none|0|2|"
  "fails twice|2||none|0|3|"
  "fails every try|3||none|1|3|stand-in wineboot: call 3 cannot start the session"
  "one try allowed|1|1|none|1|1|stand-in wineboot: call 1 cannot start the session"
  "ready already|0||ready|0|0|"
  "a folder made elsewhere|1||foreign|0|2|"
  "a link to an empty folder|1||link|0|2|"
  "an empty folder made elsewhere|1||empty|0|2|"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r case_name fails tries first want_status want_calls want_text <<<"$entry"
  run="$work/run-${case_name// /-}"
  mkdir -p "$run"
  prefix="$run/prefix"
  case $first in
    ready) mkdir -p "$prefix" && touch "$prefix/.zorvik-ready" ;;
    foreign)
      mkdir -p "$prefix" && echo "not the script's" >"$prefix/someone-elses-file"
      chmod 0750 "$prefix"
      ;;
    link) mkdir -p "$run/elsewhere" && ln -s "$run/elsewhere" "$prefix" ;;
    empty) mkdir -p "$prefix" && chmod 0700 "$prefix" ;;
  esac
  # What the script found and must leave as it was: the prefix's mode, or
  # where its link points.
  made_elsewhere=no
  case $first in foreign | link | empty) made_elsewhere=yes ;; esac
  before_mode=$(stat -c %a "$prefix" 2>/dev/null || true)
  before_link=$(readlink "$prefix" 2>/dev/null || true)
  status=0
  env ZORVIK_WINE="$work/wine" ZORVIK_WINESERVER="$work/wineserver" ${tries:+ZORVIK_WINEBOOT_TRIES=$tries} \
    STANDIN_FAILS="$fails" STANDIN_CALLS="$run/calls" STANDIN_FOUND="$run/found" \
    "$script" "$prefix" >"$run/output" 2>&1 || status=$?
  calls=$(cat "$run/calls" 2>/dev/null || echo 0)

  [ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status"
  [ "$calls" = "$want_calls" ] || fail "wineboot called $calls times, expected $want_calls"
  if [ "$want_status" = 0 ]; then
    [ -f "$prefix/.zorvik-ready" ] || fail "the prefix is not marked ready"
    [ ! -e "$prefix/.zorvik-making" ] || fail "the prefix still carries the mark of one being made"
  else
    [ ! -e "$prefix/.zorvik-ready" ] || fail "a prefix wineboot did not make is marked ready"
    grep -qF "wineboot did not create $prefix" "$run/output" || fail "the failure is not said"
    # wineboot's own words, those of its last try only.
    grep -qF "$want_text" "$run/output" || fail "wineboot's output of the last try is not shown"
    if [ "$want_calls" -gt 1 ] && grep -qF "call $((want_calls - 1)) cannot" "$run/output"; then
      fail "an earlier try's output is shown as the last one's"
    fi
  fi
  if [ -f "$run/found" ]; then
    # The try that worked began in a folder without what the failed ones left.
    if grep -q '^half-made-' "$run/found"; then
      if [ "$made_elsewhere" = no ]; then
        fail "the working try ran in the half-made prefix: $(tr '\n' ' ' <"$run/found")"
      fi
    fi
  fi
  if [ "$first" = foreign ] && [ ! -f "$prefix/someone-elses-file" ]; then
    fail "a folder the script did not make was removed"
  fi
  if [ "$made_elsewhere" = yes ]; then
    if [ -n "$before_link" ]; then
      [ -L "$prefix" ] || fail "the link the script did not make was replaced by a folder"
      [ "$(readlink "$prefix" 2>/dev/null)" = "$before_link" ] ||
        fail "the link points to $(readlink "$prefix" 2>/dev/null), not $before_link"
      [ -f "$before_link/system.reg" ] || fail "the prefix was not made in the folder the link points to"
    else
      [ ! -L "$prefix" ] || fail "the folder became a link"
      [ "$(stat -c %a "$prefix" 2>/dev/null)" = "$before_mode" ] ||
        fail "the folder's mode is $(stat -c %a "$prefix" 2>/dev/null), not $before_mode"
    fi
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
