"""Every example runs to completion in a fresh interpreter and prints what it promises."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def floats(text):
    return [float(v) for v in re.findall(r"-?\d+\.\d+(?:e[-+]?\d+)?", text)]


def check_variational(out):
    energies = [float(line.split()[-1]) for line in out.splitlines() if line.startswith("step")]
    assert energies == sorted(energies, reverse=True) and len(energies) >= 3
    found, exact, gap = floats(out.splitlines()[-1])
    assert exact == pytest.approx(-3.872983, abs=1e-6)  # open 4-site chain, J = 1, g = 0.7
    assert 0 <= gap < 0.05 and found > exact


def check_mps(out):
    assert "GHZ on 60 qubits: max bond dimension 2, norm_sq 1.0000000" in out
    rows = [line.split() for line in out.splitlines() if re.match(r"\s+\d+\s+\d+\s", line)]
    exact_bonds = [int(r[1]) for r in rows]
    assert exact_bonds == sorted(exact_bonds) and exact_bonds[-1] > 8
    assert all(float(r[2]) == pytest.approx(1.0, abs=1e-9) for r in rows)
    assert max(int(r[3]) for r in rows) == 8
    assert float(rows[-1][4]) < 0.999  # truncation discards weight and nothing renormalises


def check_gaussian(out):
    before, after = floats(out.splitlines()[0])
    assert before == pytest.approx(after, abs=1e-12) and before > 1


def check_boson_sampling(out):
    purity, lossy_purity, fidelity = floats(out.splitlines()[0])
    assert purity == 1.0 and 0 < lossy_purity < 1 and 0 < fidelity < 1
    probabilities = [float(line.split()[1]) for line in out.splitlines() if re.match(r"[01]{8} ", line)]
    assert len(probabilities) == 3
    assert probabilities == sorted(probabilities, reverse=True) and probabilities[-1] > 0
    # The sampled distribution of the total photon number lies within 4 standard errors of the exact one.
    deviation = float(re.search(r"largest deviation: (\S+) standard errors", out).group(1))
    assert deviation < 4.0, out
    assert "plot saved to gaussian_boson_sampling.png" in out or "matplotlib is not installed" in out


def check_draw(out):
    assert out.startswith("wrote circuit.svg")


def check_grover(out):
    assert "most frequent: 101, marked: 101, probability 0.9453" in out, out


def check_quench(out):
    entropies = [float(line.split()[1]) for line in out.splitlines() if re.match(r"\s+\d+\s+\d+\.\d+", line)]
    assert len(entropies) == 3 and entropies == sorted(entropies) and entropies[0] > 0.01
    kept, discarded, total = floats(next(line for line in out.splitlines() if line.startswith("norm_sq")))
    assert total == pytest.approx(1.0, abs=1e-9)
    samples = out.splitlines()[-3:]
    assert all(len(row) == 60 and set(row) <= {"0", "1"} for row in samples)


def check_vqe(out):
    lines = out.splitlines()
    found, exact = floats(lines[1])[0], floats(lines[2])[0]
    assert exact == pytest.approx(-16.78654023, abs=1e-8)  # open 12-site chain, J = 1, g = 1.2
    assert exact < found < exact + 0.05
    adjoint, shifted = floats(lines[3])[0], floats(lines[4])[0]
    assert adjoint == pytest.approx(shifted, abs=1e-7)  # the same steps with either gradient


def check_noisy_vqe(out):
    lines = out.splitlines()
    found, exact = floats(lines[1])
    assert exact == pytest.approx(-8.26934435, abs=1e-8)  # open 6-site chain, J = 1, g = 1.2
    assert exact < found < exact + 0.05, out
    rows = [floats(line) for line in lines if re.match(r"\s+\d\.\d{3}\s", line)]
    strengths, energies, fidelities, means, errors, again = (list(column) for column in zip(*rows))
    assert strengths[0] == 0 and energies[0] == pytest.approx(found, abs=1e-5) and fidelities[0] == pytest.approx(1)
    # More noise: a higher energy and a lower fidelity; re-optimising under the noise helps.
    assert energies == sorted(energies) and fidelities == sorted(fidelities, reverse=True)
    assert all(a <= e + 1e-5 for a, e in zip(again, energies))
    assert all(abs(m - e) <= 5 * s + 1e-5 for m, e, s in zip(means, energies, errors))
    assert lines[-1] == "wrote noisy_vqe.png"


def check_dask_sweep(out):
    assert "10000 parameter vectors in 5 tasks" in out and "identical to the local run_batch: True" in out, out


CHECKS = {
    "quickstart.py": lambda out: "SystemSpec(dims=[2, 3])" in out or pytest.fail(out),
    "variational.py": check_variational,
    "mps_chains.py": check_mps,
    "gaussian_interferometer.py": check_gaussian,
    "draw_circuit.py": check_draw,
    "grover.py": check_grover,
    "gaussian_boson_sampling.py": check_boson_sampling,
    "mps_quench.py": check_quench,
    "vqe.py": check_vqe,
    "dask_sweep.py": check_dask_sweep,
    "noisy_vqe.py": check_noisy_vqe,
}


# Examples left out of the sanitized run: their leak check would judge processes that are not ours.
UNSANITIZED = {
    "dask_sweep.py": "dask's worker processes keep interpreter objects at shutdown that the leak check reports",
}


@pytest.mark.parametrize("example", sorted(p.name for p in EXAMPLES.glob("*.py")))
def test_example_runs(example, tmp_path):
    assert example in CHECKS, f"add a check for the new example {example}"
    if example in UNSANITIZED and "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip(UNSANITIZED[example])
    result = subprocess.run([sys.executable, str(EXAMPLES / example)], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    CHECKS[example](result.stdout)
