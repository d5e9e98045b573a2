#!/usr/bin/env bash
# Installs what the tests need and runs every test: the native GoogleTest suites (through CTest)
# and the Python suite (through pytest) against the installed module, the same under the
# sanitizers, then the portable build and wheel (scripts/portable_check.sh). Re-running is
# incremental. TELM_SKIP_SANITIZERS=1 and TELM_SKIP_PORTABLE=1 skip those parts.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
source scripts/deps.sh
# Each stage says how long it took, so a slow one shows in the log.
stage_start=$(date +%s)
stage_done() {
  echo "test.sh: $1 took $(( $(date +%s) - stage_start )) s"
  stage_start=$(date +%s)
}
install_apt_packages

make_venv .venv
.venv/bin/python -m pip install -q "${build_python_packages[@]}" "${test_python_packages[@]}"

# One build serves both: the module that pip installs and the native test binaries beside it.
.venv/bin/python -m pip install -q --no-build-isolation . \
  -Cbuild-dir=build/test -Ccmake.define.TELM_BUILD_TESTS=ON
stage_done "the set-up and the build"
ctest --test-dir build/test --output-on-failure -j2

# The Python suites import the installed modules, not the source tree.
(cd tests/py && ../../.venv/bin/python -m pytest -q -p no:cacheprovider .)
(cd tests/telm && ../../.venv/bin/python -m pytest -q -p no:cacheprovider .)
stage_done "the native and Python suites"

if [ "${TELM_SKIP_SANITIZERS:-0}" != 1 ]; then
  # The native suites, the Python suite and a short fuzzing run again under AddressSanitizer and
  # UndefinedBehaviorSanitizer: one sanitized build of the libraries, the native tests and the module,
  # which the interpreter loads from that build (scripts/sanitized-python.sh), not from the venv.
  # -O1 with line tables only: the sanitizers see the same code paths and name file and line, and
  # the instrumented build compiles in half the time of -O2 -g (measured on the Eigen-heavy
  # Gaussian read-outs: 41 s against 88 s of processor time).
  cmake -S . -B build/sanitize-py -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTELM_SANITIZE=ON \
    -DTELM_BUILD_TESTS=ON -DTELM_BUILD_PYTHON=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" > build/sanitize-py.log
  cmake --build build/sanitize-py -j2
  stage_done "the sanitized build"
  # The binding kit's compile-time refusals are the same compiler runs in both builds: the first
  # build already ran them.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize-py --output-on-failure -j2 -E '^kit_declarations\.'
  rm -rf build/sanitize-py/python && cmake --install build/sanitize-py --prefix build/sanitize-py/python > /dev/null
  (cd tests/py && bash ../../scripts/sanitized-python.sh -m pytest -q -p no:cacheprovider .)
  (cd tests/telm && bash ../../scripts/sanitized-python.sh -m pytest -q -p no:cacheprovider .)
  bash scripts/sanitized-python.sh fuzz/fuzz_telm.py --plain --seconds 60 --seed "${TELM_FUZZ_SEED:-1}"
  bash scripts/sanitized-python.sh fuzz/fuzz_package.py --plain --seconds 30 --seed "${TELM_FUZZ_SEED:-1}"
  stage_done "the suites and fuzzing under the sanitizers"
fi

if [ "${TELM_SKIP_PORTABLE:-0}" != 1 ]; then
  # pip install . as a user without root and with no system libraries, then the manylinux wheel
  # in a fresh virtual environment running the Python suite (scripts/portable_check.sh).
  bash scripts/portable_check.sh
  stage_done "the portable check"
fi
