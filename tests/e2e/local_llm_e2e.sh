#!/usr/bin/env bash
# End to end: the built program (development run) on a display of its own with the local_llm
# add-on on, its download hosts on the stand-in's test names over HTTPS (pinned to loopback,
# trusted through the test CA), a test manifest, no engine and a sparse 2.5 GB model.
#
#   local_llm_e2e.sh PROGRAM STANDIN LLAMA_STANDIN LLM_ARCHIVE
#
# It downloads the test archive (HEAD and GET with "Quorlan/1.0"), unpacks only llama-server and
# the library, launches the stand-in server with the full command line and reaches `ready`;
# killed with SIGKILL and started again it adopts that server without a launch; SIGTERM stops
# the server while another program's process named llama-server goes on. A tampered archive
# then installs and starts nothing.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

program=$1
standin=$2
llama_standin=$3
llm_archive=$4
tls="$(cd "$(dirname "$0")/../fixtures/tls" && pwd)"
asset=llama-b4651-bin-ubuntu-x64.zip
asset_path=/ggml-org/llama.cpp/releases/download/b4651/$asset

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log" "$llm/llama-server.log" "$work/record.jsonl"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

desktop_begin local-llm
desktop_x
desktop_standin "$standin"  # the Quorlan service, plain HTTP

# ---- the download hosts: a second stand-in over HTTPS ----
"$standin" --host 127.0.0.1 --port 0 --control-port 0 --tls-cert "$tls/test_hosts.pem" \
  --tls-key "$tls/server.key" >"$work/hosts.json" 2>"$work/hosts.out" &
pids+=($!)
wait_for 100 grep -qs '"control_port"' "$work/hosts.json" || fail "the hosts' stand-in did not start"
hport=$(jq -r .port "$work/hosts.json")
hcontrol="http://127.0.0.1:$(jq -r .control_port "$work/hosts.json")"
hosts_requests() { curl -s "$hcontrol/control/requests?path=$1"; }

# ---- the engine archive, its digest in a test manifest, the release published ----
engine_zip="$work/engine.zip"
printf 'read me\n' >"$work/README.md"
printf 'not really a library\n' >"$work/libllama.so"
"$llm_archive" "$engine_zip" "llama-b4651/build/bin/llama-server=$llama_standin" \
  "llama-b4651/build/bin/libllama.so=$work/libllama.so" "llama-b4651/README.md=$work/README.md" ||
  fail "no archive"
digest=$(sha256sum "$engine_zip" | cut -d' ' -f1)
jq -n --arg a "$asset" --arg d "$digest" '{releases: {b4651: {($a): $d}}, model: {}}' >"$work/manifest.json"
curl -s -d "$(jq -n --arg f "$engine_zip" --arg k "ggml-org/b4651/$asset" \
  '{llm: {assets: {($k): {file: "engine"}}, files: {engine: {path: $f}}}}')" \
  "$hcontrol/control/state" >/dev/null

# ---- the program's folders: no engine, a sparse model of the minimum size ----
llm="$LOCALAPPDATA/Quorlan/llm"
mkdir -p "$llm/models" "$APPDATA/Quorlan"
truncate -s 2500000000 "$llm/models/qwen2.5-7b-instruct-q3_k_m.gguf"
cat >"$APPDATA/Quorlan/settings.json" <<JSON
{"addons": {"local_llm": true},
 "local_llm_release_host": "release.quorlan.test:$hport",
 "local_llm_release_api_host": "api.quorlan.test:$hport",
 "local_llm_model_host": "models.quorlan.test:$hport"}
JSON
export VELLOQ_BACKEND_URL="$url" QUORLAN_RELEASE_API_BASE="$url" QUORLAN_BUILT_PROGRAM=0
export QUORLAN_TEST_CA_FILE="$tls/ca.pem"
export QUORLAN_TEST_LOOPBACK_HOSTS=release.quorlan.test,api.quorlan.test,models.quorlan.test,files.quorlan.test
export QUORLAN_TEST_LOCAL_LLM_MANIFEST="$work/manifest.json"
# The temporary archives go where leftovers can be seen.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# What the stand-in server does and where it records itself.
export STANDIN_LLAMA_RECORD="$work/record.jsonl" STANDIN_LLAMA_SCRIPT="$work/script.json"
echo '{"load_ms": 3000}' >"$STANDIN_LLAMA_SCRIPT"

# The servers the program launched live in sessions of their own and outlive a failed run:
# each one this run's record names (and that still runs from this run's folder) goes with it.
end_our_servers() {
  local pid
  for pid in $(grep '"event":"start"' "$work/record.jsonl" 2>/dev/null | jq -r .pid); do
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$work/" && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}
desktop_at_exit end_our_servers

log="$APPDATA/Quorlan/app.log"
state_lines() { grep -o '\[LOCAL_LLM\] state [a-z_]*' "$log" 2>/dev/null | awk '{print $3}'; }
starts() { grep -c '"event":"start"' "$work/record.jsonl" 2>/dev/null || echo 0; }
server_pid() { grep '"event":"start"' "$work/record.jsonl" | tail -n1 | jq -r .pid; }
run_program() {
  "$program" >"$work/$1.out" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
}

# ---- first run: download, unpack, launch, ready ----
run_program first
wait_for 600 sh -c "grep -qs '\[LOCAL_LLM\] state ready' '$log'" || fail "never ready"
[ "$(state_lines | tr '\n' ' ')" = "checking downloading_engine installing_engine starting ready " ] ||
  fail "states: $(state_lines | tr '\n' ' ')"
requests=$(hosts_requests "$asset_path")
[ "$(jq -r '[.requests[].method] | join(" ")' <<<"$requests")" = "HEAD GET" ] || fail "asset requests: $requests"
[ "$(jq -r '[.requests[].headers["User-Agent"]] | unique | join(",")' <<<"$requests")" = "Quorlan/1.0" ] ||
  fail "user agent: $requests"
[ "$(cd "$llm/engine" && ls | tr '\n' ' ')" = "libllama.so llama-server " ] || fail "engine: $(ls "$llm/engine")"
[ "$(starts)" = 1 ] || fail "$(starts) launches"
cpus=$(nproc)
threads=$((cpus - 2)); ((threads < 4)) && threads=4; ((threads > 16)) && threads=16
batch=$((cpus * 32)); ((batch < 128)) && batch=128; ((batch > 512)) && batch=512
expected=$(jq -cn --arg e "$llm/engine/llama-server" --arg m "$llm/models/qwen2.5-7b-instruct-q3_k_m.gguf" \
  --arg t "$threads" --arg b "$batch" \
  '[$e, "--model", $m, "--host", "127.0.0.1", "--port", "18765", "--ctx-size", "768",
    "--threads", $t, "--batch-size", $b, "--flash-attn", "auto"]')
got=$(grep '"event":"start"' "$work/record.jsonl" | head -n1 | jq -c .argv)
[ "$got" = "$expected" ] || fail "command line $got, not $expected"
server=$(server_pid)
[ "$(grep '"event":"start"' "$work/record.jsonl" | head -n1 | jq -r .sid)" = "$server" ] ||
  fail "the server is not in a session of its own"
grep -q '"path":"/health"' "$work/record.jsonl" || fail "no health probe reached the server"

# ---- killed outright and started again: the running server is adopted ----
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null
kill -0 "$server" 2>/dev/null || fail "the server ended with the program"
: >"$log"
run_program second
wait_for 300 sh -c "grep -qs '\[LOCAL_LLM\] state ready' '$log'" || fail "not ready after the restart"
[ "$(state_lines | tr '\n' ' ')" = "checking ready " ] || fail "restart states: $(state_lines | tr '\n' ' ')"
[ "$(starts)" = 1 ] || fail "the restart launched the server again"

# ---- SIGTERM: our server stops, another program's llama-server goes on ----
mkdir -p "$work/other"
cp /bin/sleep "$work/other/llama-server"
"$work/other/llama-server" 300 &
stranger=$!
pids+=("$stranger")
kill -TERM "$app_pid"
wait "$app_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM ended the program with $rc"
wait_for 100 sh -c "! kill -0 $server 2>/dev/null" || fail "the server outlived the program"
kill -0 "$stranger" 2>/dev/null || fail "another program's llama-server was stopped"

# ---- a tampered archive installs and starts nothing ----
rm -rf "$llm/engine" "$llm/server_args.hash" "$llm/server.pids"
printf 'x' >>"$engine_zip"
: >"$log"
run_program third
wait_for 300 sh -c "grep -qs '\[LOCAL_LLM\] state error' '$log'" || fail "the tampered archive was not refused"
grep -q '\[LOCAL_LLM\] state error 0.36 Engine download failed.' "$log" || fail "error line: $(grep LOCAL_LLM "$log")"
grep -q 'Engine download failed: digest mismatch' "$log" || fail "no digest mismatch in the log"
[ ! -e "$llm/engine/llama-server" ] || fail "the tampered engine was unpacked"
[ "$(starts)" = 1 ] || fail "a server was launched from the tampered archive"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls "$TMPDIR")"
kill -TERM "$app_pid"
wait "$app_pid"
echo "PASS: local_llm"
