#!/usr/bin/env bash
# The state-vector benchmark built twice, with the run-time-dispatched kernels (the default build)
# and with -march=native (TELM_NATIVE_ARCH=ON), run alternately in one go:
#   bash scripts/bench_dispatch.sh [rounds] [qubits ...]
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
source scripts/deps.sh
install_apt_packages
make_venv .venv
.venv/bin/python -m pip install -q "${build_python_packages[@]}"
for build in dispatched:OFF native:ON; do
  dir=build/bench-${build%%:*}
  cmake -S . -B "$dir" -G Ninja -DTELM_BUILD_BENCH=ON -DTELM_BUILD_PYTHON=OFF -DTELM_NATIVE_ARCH="${build##*:}" \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" > /dev/null
  cmake --build "$dir" -j2 --target bench_statevector_bench > /dev/null
done
python3 bench/dispatch_vs_native.py build/bench-dispatched/bench/bench_statevector_bench \
  build/bench-native/bench/bench_statevector_bench "$@"
