"""The package's type information matches the runtime, and the examples type-check against it."""

import os
import pathlib
import subprocess
import sys

import telm

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE_DIR = pathlib.Path(telm.__file__).parent


def run_mypy(*args):
    # MYPYPATH would shadow the installed package with the source tree's: make sure it is unset.
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    return subprocess.run([sys.executable, "-m", *args], cwd=ROOT, env=env, capture_output=True, text=True)


def test_package_ships_its_type_information():
    assert (PACKAGE_DIR / "py.typed").is_file()
    assert (PACKAGE_DIR / "_engine.pyi").is_file()


def test_stubtest_finds_no_difference_between_stubs_and_runtime():
    result = run_mypy("mypy.stubtest", "telm", "--allowlist", str(ROOT / "tests" / "telm" / "stubtest_allowlist.txt"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_gaussian_example_type_checks_strictly():
    result = run_mypy("mypy", "--strict", str(ROOT / "examples" / "gaussian_boson_sampling.py"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_gaussian_example_runs(tmp_path):
    png = tmp_path / "distribution.png"
    example = ROOT / "examples" / "gaussian_boson_sampling.py"
    result = subprocess.run([sys.executable, str(example), "--png", str(png)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "purity 1.000" in result.stdout
    # The samples match the exact distribution of the total photon number, and the plot is drawn.
    assert float(result.stdout.split("largest deviation: ")[1].split()[0]) < 4.0, result.stdout
    assert png.read_bytes().startswith(b"\x89PNG")
