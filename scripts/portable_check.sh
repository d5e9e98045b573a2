#!/usr/bin/env bash
# The installation a researcher without root does, checked end to end (run by scripts/test.sh):
# as a user other than root (created when running as root), from a copy of the sources,
#  1. `pip install .` into a fresh virtual environment, CMake told to ignore the system prefixes so
#     that nothing (no Eigen, no OpenBLAS) can come from them, then the quickstart;
#  2. the manylinux wheel (scripts/wheel.sh, sharing the build folder and ccache with step 1),
#     installed into another fresh virtual environment that runs both Python suites.
# Everything lives in $TELM_PORTABLE_DIR (default /tmp/telm-portable); its build folder and
# ccache are kept so that a second run is quick.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${TELM_PORTABLE_DIR:-/tmp/telm-portable}
user=${TELM_PORTABLE_USER:-telm-build}

if [ "$(id -u)" -eq 0 ]; then
  id "$user" > /dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  as_user() { runuser -u "$user" -- env -i HOME="$(getent passwd "$user" | cut -d: -f6)" PATH=/usr/bin:/bin "$@"; }
  python=/usr/bin/python3  # the root interpreter may lie in a folder other users cannot enter
else
  as_user() { "$@"; }
  python=$(command -v python3)
fi

# A copy of the tracked and new files, as a fresh clone would have them (plus uncommitted edits).
mkdir -p "$work"
rm -rf "$work/src"
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src"
[ "$(id -u)" -eq 0 ] && chown -R "$user:" "$work"

as_user bash -euo pipefail -c '
  cd "$1/src"
  source scripts/deps.sh
  python=$2
  export CCACHE_DIR="$1/ccache" CCACHE_BASEDIR="$1" CMAKE_CXX_COMPILER_LAUNCHER=ccache CXX=/usr/bin/g++
  # Nothing from /usr or /usr/local may be found: the build requirements come from PyPI.
  ignore_system="-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/opt -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"
  ignore_system+=" -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"
  ignore_system+=" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
  build_dir="$1/build/portable"

  start=$(date +%s)
  rm -rf "$1/venv-install" && "$python" -m venv "$1/venv-install"
  "$1/venv-install/bin/python" -m pip install -q --upgrade pip
  CMAKE_ARGS="$ignore_system" "$1/venv-install/bin/python" -m pip install -q . -Cbuild-dir="$build_dir"
  "$1/venv-install/bin/python" examples/quickstart.py
  echo "portable check: pip install . and the quickstart as $(id -un) took $(( $(date +%s) - start )) s"

  start=$(date +%s)
  CMAKE_ARGS="$ignore_system" TELM_WHEEL_BUILD_DIR="$build_dir" TELM_WHEEL_TOOLS_VENV="$1/venv-tools" \
    PATH="$(dirname "$python"):$PATH" bash scripts/wheel.sh
  rm -rf "$1/venv-wheel" && "$python" -m venv "$1/venv-wheel"
  "$1/venv-wheel/bin/python" -m pip install -q --upgrade pip
  "$1/venv-wheel/bin/python" -m pip install -q wheelhouse/telm-*.whl "${test_python_packages[@]}"
  (cd tests/py && "$1/venv-wheel/bin/python" -m pytest -q -p no:cacheprovider .)
  (cd tests/telm && "$1/venv-wheel/bin/python" -m pytest -q -p no:cacheprovider .)
  echo "portable check: the wheel and the Python suite against it took $(( $(date +%s) - start )) s"
' portable-check "$work" "$python"
