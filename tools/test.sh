#!/usr/bin/env bash
# The whole test run, on a fresh Debian 12 machine as root: installs what it
# needs, then builds every configuration and runs every test in two lanes, the
# Linux one (linux, linux-asan, fuzz) and the Windows one (windows, wine10,
# release: the Windows tests under Wine 8, under Wine 10, the release), which
# share no build tree, port, prefix or display: side by side on four cores or
# more; on fewer, taking turns a stage at a time, while the build trees of the
# stages to come are built ahead at the lowest priority, in the CPU time that
# the running stage leaves unused. Whoever builds a tree holds its lock
# (build/TREE.lock, flock), so that a stage's build waits for the one ahead.
# Every line a lane prints comes with its stage's name. A lane stops at its
# first failing stage; the other one goes on to its end, so that one run shows
# both. At the end it prints how long each stage took and ends with 1 when any
# stage failed or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
times=build/test-times
linux_lane=(linux linux-asan fuzz)
windows_lane=(windows wine10 release)

# build_tree TREE: configures and builds it, holding its lock.
build_tree() {
  mkdir -p build
  flock "build/$1.lock" bash -c 'cmake --preset "$1" && cmake --build --preset "$1" -j "$2"' \
    build-tree "$1" "$jobs"
}
stage_linux() {  # build and tests
  build_tree linux
  ctest --preset linux -j "$jobs"
}
stage_linux-asan() {  # the same tests under AddressSanitizer and UBSan
  build_tree linux-asan
  ctest --preset linux-asan -j "$jobs"
}
stage_fuzz() {  # a short run of every harness, side by side
  build_tree fuzz
  ZEFORA_JOBS=$jobs bash tools/testing/run-fuzzers.sh build/fuzz 10
}
stage_windows() {  # the executable, its checks and its tests under Wine 8
  ZEFORA_JOBS=$jobs bash tools/testing/test-windows.sh 8
}
stage_wine10() {  # the same Windows tests under Wine 10
  ZEFORA_JOBS=$jobs bash tools/testing/test-windows.sh 10
}
stage_release() {  # the release routine, two builds compared, the signed executable under Wine
  ZEFORA_JOBS=$jobs bash tools/testing/test-release.sh
}

# On fewer than four cores the lanes take turns, a stage at a time, in this
# order, each lane's stages still in their order: the Windows build comes
# early, and the sanitizer run after the tests under both Wines, whose time
# the sanitizer build can use (below).
turns=(linux:linux windows:windows windows:wine10 linux:linux-asan linux:fuzz windows:release)

# Advance builds, on fewer than four cores: one background job at nice 19
# configures and builds the trees of the later stages, in the order they
# come, each under its lock. The running stage's tests mostly wait, on
# servers, Wine and time-outs, and keep the CPU whenever they want it; a build
# waits for nothing but the CPU, so coming second costs it no more than time.
# A stage's own build waits for the lock, then has nothing or what is left to
# do (a failed advance build is done again there, and shows its failure).
advance_trees=(windows linux-asan fuzz)
advance_build() {
  local tree
  for tree in "${advance_trees[@]}"; do
    build_tree "$tree" || true
  done
}

# run_stage LANE STAGE: the stage, each line of its output behind the stage's
# name; "STAGE SECONDS" into $times/LANE once it has passed.
run_stage() {
  local lane=$1 stage=$2 started status
  started=$SECONDS
  echo "== $stage: started"
  # In the background, so that set -e holds inside the stage (it does not in
  # a function whose status is tested).
  "stage_$stage" 2>&1 | sed -u "s/^/$stage | /" &
  status=0
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $stage: FAILED after $((SECONDS - started)) s"
    return 1
  fi
  echo "== $stage: passed in $((SECONDS - started)) s"
  echo "$stage $((SECONDS - started))" >>"$times/$lane"
}

# run_lane NAME STAGE...: the stages one after another, up to the first that
# fails.
run_lane() {
  local lane=$1 stage
  shift
  for stage in "$@"; do
    run_stage "$lane" "$stage" || return 1
  done
}

echo "== dependencies: the packages and the libsodium source"
bash tools/install-dependencies.sh
dependencies_seconds=$SECONDS

rm -rf "$times"
mkdir -p "$times"
# Side by side only where there are cores for both: on fewer than four, the
# Wine tests starve beside the Linux lane's sanitizer run until they time out.
if [ "$jobs" -ge 4 ]; then
  lanes="the two lanes side by side"
  run_lane linux "${linux_lane[@]}" &
  linux_pid=$!
  run_lane windows "${windows_lane[@]}" &
  windows_pid=$!
  wait "$linux_pid" || true
  wait "$windows_pid" || true
else
  lanes="the lanes taking turns, later trees built ahead"
  # In a process group of its own (set -m), so that an early end stops it.
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    advance_build
  ) >build/advance-builds.log 2>&1 &
  advance_pid=$!
  set +m
  trap 'kill -- -"$advance_pid" 2>/dev/null || true' EXIT
  declare -A broken=()
  for turn in "${turns[@]}"; do
    lane=${turn%%:*}
    [ -z "${broken[$lane]:-}" ] || continue
    run_stage "$lane" "${turn#*:}" || broken[$lane]=1
  done
fi

# The verdict comes from what each lane wrote down, so that a lane that broke
# off on the way counts as failed too.
echo "== stage times ($jobs cores; $lanes)"
printf '  %-14s %4d s\n' dependencies "$dependencies_seconds"
missing=()
for lane in linux windows; do
  declare -n stages="${lane}_lane"
  declare -A seconds=()
  if [ -f "$times/$lane" ]; then
    while read -r stage taken; do seconds[$stage]=$taken; done <"$times/$lane"
  fi
  for stage in "${stages[@]}"; do
    if [ -n "${seconds[$stage]:-}" ]; then
      printf '  %-14s %4d s\n' "$stage" "${seconds[$stage]}"
    else
      printf '  %-14s failed or not run\n' "$stage"
      missing+=("$stage")
    fi
  done
  unset seconds
  unset -n stages
done
printf '  %-14s %4d s\n' total "$SECONDS"
if [ ${#missing[@]} -gt 0 ]; then
  echo "== FAILED: ${missing[*]}"
  exit 1
fi
echo "== all tests passed"
