#!/usr/bin/env bash
# The whole test suite, as CI runs it: set-up, the plain build with unit and
# end-to-end tests, the sanitizer build with the unit tests, then every fuzz
# target for a bounded time on its corpus. Prints ctest's summaries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-15}
# A fixed seed makes a CI run repeatable; longer runs with other seeds belong
# on a developer's machine (FUZZ_SEED=0 picks one at random).
FUZZ_SEED=${FUZZ_SEED:-1}

# Every sanitizer run checks for leaks at exit; tests/lsan.supp names the few
# that may stay (outside libraries that leak at exit), each with its reason.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash tools/build.sh plain
bash tools/build.sh sanitize
ctest --test-dir build -j"$jobs" --output-on-failure
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 ctest --test-dir build-asan -j"$jobs" --output-on-failure -L unit
# The UDP fuzz run once more against the sanitizer build's engine and game module.
ASAN_OPTIONS=detect_leaks=1 BR_BUILD_DIR=build BR_ASAN_BUILD_DIR=build-asan BR_SOURCE_DIR=. FUZZ_SEED="$FUZZ_SEED" \
  PYTHONDONTWRITEBYTECODE=1 \
  python3 tests/e2e/test_udp_fuzz.py UdpFuzz.test_sanitizer_engine_survives_fuzzed_datagrams

# The renderer host's scripts once more against the sanitizer build's renderer library, and
# cinematics, video capture and the shipped map's play command against its engine, decoder, stub
# and real renderer (the stub reads every byte of each frame it is handed and fills the capture's
# encode buffer to its last byte).
# Test helpers built in the plain build only (the GL marker recorder) come from build. Each script
# starts its own X server; they run side by side, a failed one shows its output.
SANITIZED_RENDERER_SCRIPTS=(
  binding
  scene
  screenshots
  window
  images
  glsl
  materials
  world
  models
  skeletal
  lightmaps
  markers
  buffers
  backend
  registry
  batches
  2d
  map
  motion
  deforms
  sky
  debug
  occlusion
  postfx
  deferred
  lightprobes
  lights
  sun_shadows
  light_volumes
  mirrors
  deferred_lights
  fonts
  glsl_programs
  icd
  uniforms
  views_shown
)
SANITIZED_MEDIA_SCRIPTS=(
  cinematics
  cinematics_sound
  cinematics_screen
  cinematics_ogg
  avi_capture
  avi_capture_screen
  shipped_map
)
# The error path unwinds out of compiled module code and frees the modules it interrupted.
SANITIZED_ERROR_SCRIPTS=(
  failing_modules
)
# The client's and the server's network scripts against the sanitizer build's engine, test game,
# client kit and scripted peers (hostilesv, svclient), so that what a peer sends is checked under
# ASan/UBSan end to end. The cgame script's send watch runs the engine under strace, where the
# leak check cannot run: that one run goes without it.
# The 64-client load test stays out: a minute of 64 moving clients on a sanitized server would
# hold half the pass's cores for its length, and its snapshot floor is set for the plain engine.
SANITIZED_NETWORK_SCRIPTS=(
  server_queries
  server_sessions
  client_stream
  client_commands
  client_irc
  downloads
  client_browser
  client_voice
  query_flood
  client_cgame
  client_screen_keys
  client_connect
  hostilesv
)
sanitized_script() {
  local log
  log=$(mktemp)
  if ! ASAN_OPTIONS=detect_leaks=1 BR_BUILD_DIR=build-asan \
      BR_PLAIN_BUILD_DIR=build BR_SOURCE_DIR=. BR_SANITIZED=1 PYTHONDONTWRITEBYTECODE=1 python3 "$1" >"$log" 2>&1; then
    echo "sanitized: $1 failed:"
    tail -100 "$log"
    rm -f "$log"
    return 1
  fi
  echo "sanitized: $1 passed"
  rm -f "$log"
}
export -f sanitized_script
{
  for t in "${SANITIZED_RENDERER_SCRIPTS[@]}"; do echo "tests/e2e/test_renderer_$t.py"; done
  for t in "${SANITIZED_MEDIA_SCRIPTS[@]}"; do echo "tests/e2e/test_$t.py"; done
  for t in "${SANITIZED_ERROR_SCRIPTS[@]}"; do echo "tests/e2e/test_$t.py"; done
  for t in "${SANITIZED_NETWORK_SCRIPTS[@]}"; do echo "tests/e2e/test_$t.py"; done
} | xargs -P "$(( (jobs + 1) / 2 ))" -I{} bash -c 'sanitized_script "$1"' _ {}

if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  bash tools/build.sh fuzz
  # Each target runs on a core of its own: the run takes a few rounds of
  # FUZZ_SECONDS instead of one round per target. Every target checks for leaks
  # after each input and at exit.
  fuzz_one() {
    local f=$1 name corpus work
    name=$(basename "$f")
    corpus=tests/corpus/$name
    mkdir -p "$corpus"
    work=$(mktemp -d)
    echo "fuzz: $name for ${FUZZ_SECONDS}s"
    if ! ASAN_OPTIONS=detect_leaks=1 "$f" -detect_leaks=1 -max_total_time="$FUZZ_SECONDS" -seed="$FUZZ_SEED" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=0 "$work" "$corpus" >"$work.log" 2>&1; then
      echo "fuzz: $name found a fault:"
      tail -50 "$work.log"
      rm -rf "$work" "$work.log"
      return 1
    fi
    rm -rf "$work" "$work.log"
  }
  export -f fuzz_one
  export FUZZ_SECONDS FUZZ_SEED
  if ! ls build-fuzz/fuzz/fuzz_* | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}; then
    echo "fuzz: a target failed"
    exit 1
  fi
  echo "fuzz: all targets ran without a finding"
fi
