"""The run-time-dispatched kernels against a -march=native build, same run.

    python3 bench/dispatch_vs_native.py DISPATCHED_BINARY NATIVE_BINARY [rounds] [qubits ...]

Runs the two builds of bench_statevector_bench alternately `rounds` times (default 3) so that
other load on the machine falls on both alike, keeps each row's best time per build and prints
dispatched / native per row (scripts/bench.sh dispatch builds both and calls this).
"""
import re
import shlex
import subprocess
import sys

ROW = re.compile(r"^  (\S.*?)\s+([\d.]+) us\s+([\d.]+) us\s+([\d.]+)$")


def rows(binary, qubits):
    """(section, operation) -> time as a multiple of the streaming pass timed in the same rounds,
    which cancels much of the load that other work puts on a shared machine."""
    out = subprocess.run([*shlex.split(binary), *qubits], check=True, capture_output=True, text=True).stdout
    times, section = {}, ""
    for line in out.splitlines():
        if line.startswith("n = "):
            section = line.split(",")[0]
        elif match := ROW.match(line):
            times[(section, match[1].strip())] = float(match[4])
    return times


def main():
    dispatched, native = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    qubits = sys.argv[4:]
    best = {dispatched: {}, native: {}}
    for _ in range(rounds):
        for binary in (dispatched, native):
            for key, value in rows(binary, qubits).items():
                best[binary][key] = min(value, best[binary].get(key, value))
    print(f"best of {rounds} alternating runs; time per call as a multiple of the streaming pass")
    print(f"{'qubits':8} {'operation':34} {'dispatched':>11} {'native':>11} {'ratio':>7}")
    worst = 0.0
    for key, native_time in best[native].items():
        ratio = best[dispatched][key] / native_time
        worst = max(worst, ratio)
        print(f"{key[0][4:]:8} {key[1]:34} {best[dispatched][key]:11.2f} {native_time:11.2f} {ratio:7.3f}")
    print(f"largest dispatched / native: {worst:.3f}")


if __name__ == "__main__":
    main()
