#!/usr/bin/env bash
# The installation a researcher without root does, checked end to end (run by scripts/test.sh):
# as a user other than root (created when running as root), from a copy of the sources, one build:
#  1. the wheel that `pip install .` builds, built the same way (pip, an isolated build environment
#     filled from PyPI) with CMake told to ignore the system prefixes so that nothing (no Eigen, no
#     OpenBLAS) can come from them, and repaired for manylinux (scripts/wheel.sh);
#  2. that wheel installed into a fresh virtual environment, as `pip install .` would, running the
#     quickstart;
#  3. the repaired wheel installed into another fresh virtual environment that runs both Python
#     suites.
# Everything lives in $TELM_PORTABLE_DIR (default /tmp/telm-portable); its build folder and
# ccache are kept so that a second run is quick, and the ccache starts from the caller's.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${TELM_PORTABLE_DIR:-/tmp/telm-portable}
user=${TELM_PORTABLE_USER:-telm-build}

if [ "$(id -u)" -eq 0 ]; then
  id "$user" > /dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  # The locale passes through: the compiler cache keys on it, and the seeded cache below should hit.
  as_user() {
    runuser -u "$user" -- env -i HOME="$(getent passwd "$user" | cut -d: -f6)" PATH=/usr/bin:/bin \
      ${LANG:+LANG="$LANG"} ${LC_ALL:+LC_ALL="$LC_ALL"} ${LC_CTYPE:+LC_CTYPE="$LC_CTYPE"} \
      ${LC_MESSAGES:+LC_MESSAGES="$LC_MESSAGES"} "$@"
  }
  python=/usr/bin/python3  # the root interpreter may lie in a folder other users cannot enter
else
  as_user() { "$@"; }
  python=$(command -v python3)
fi

# A copy of the tracked and new files, as a fresh clone would have them (plus uncommitted edits).
mkdir -p "$work/src"
find "$work/src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src"
# The compiler cache starts from this user's: the libraries compile with the same flags as in the
# test build (build/test), and the build folder below lies as deep in the copy as build/test does
# in the project, so their relative paths agree and only the modules compile again.
mkdir -p "$work/ccache"
own_cache=$(ccache -k cache_dir 2> /dev/null || true)
[ -n "$own_cache" ] && [ -d "$own_cache" ] && cp -a "$own_cache/." "$work/ccache/"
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
  build_dir="$1/src/build/portable"

  start=$(date +%s)
  CMAKE_ARGS="$ignore_system" TELM_WHEEL_BUILD_DIR="$build_dir" TELM_WHEEL_TOOLS_VENV="$1/venv-tools" \
    PATH="$(dirname "$python"):$PATH" bash scripts/wheel.sh
  echo "portable check: the wheel built and repaired as $(id -un) took $(( $(date +%s) - start )) s"

  start=$(date +%s)
  rm -rf "$1/venv-install" && "$python" -m venv "$1/venv-install"
  "$1/venv-install/bin/python" -m pip install -q --upgrade pip
  "$1/venv-install/bin/python" -m pip install -q dist/telm-*.whl
  "$1/venv-install/bin/python" examples/quickstart.py
  rm -rf "$1/venv-wheel" && "$python" -m venv "$1/venv-wheel"
  "$1/venv-wheel/bin/python" -m pip install -q --upgrade pip
  "$1/venv-wheel/bin/python" -m pip install -q wheelhouse/telm-*.whl "${test_python_packages[@]}"
  (cd tests/py && "$1/venv-wheel/bin/python" -m pytest -q -p no:cacheprovider .)
  (cd tests/telm && "$1/venv-wheel/bin/python" -m pytest -q -p no:cacheprovider .)
  echo "portable check: the quickstart and the Python suites against the wheels took $(( $(date +%s) - start )) s"
' portable-check "$work" "$python"
