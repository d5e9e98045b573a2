"""How long Ctrl-C takes to stop a long run, in _telm and in the telm package (1 and 2 threads):
starts a run of many gates on n qubits, has another
process send SIGINT after about one second (as a terminal does), and prints the time from the
signal to the KeyboardInterrupt in Python. The physical reference, measured in the same run, is
one gate: one pass over the state vector, the unit of work a run without checks inside its gate
loops could not stop before. Goal: under 50 ms at 26 qubits.

Usage: python bench/interrupt_latency.py [qubits ...]   (default 24 26; 2^n x 16 bytes each)
"""

import math
import os
import signal
import subprocess
import sys
import time

import telm
from _telm import Circuit, SystemSpec

GOAL_SECONDS = 0.050
SENDER = """
import os, signal, sys, time
time.sleep(float(sys.argv[2]))
sent = time.clock_gettime(time.CLOCK_MONOTONIC)
os.kill(int(sys.argv[1]), signal.SIGINT)
print(sent)
"""


def long_circuit(n, gates):
    """Rotations by parameter 0 walking along the chain, each followed by a CZ to its neighbour
    (which keeps the optimizer from merging them)."""
    c = Circuit(SystemSpec.from_qubits(n))
    for g in range(gates // 2):
        q = g % (n - 1)
        c.add_gate("rx", [q], param_index=0)
        c.add_gate("cz", [q, q + 1])
    return c


def long_package_circuit(n, gates):
    """The same gates in the telm package, unfused (fusion would merge the rotations' passes)."""
    c = telm.Circuit(n, optimize=False, fuse=False)
    for g in range(gates // 2):
        q = g % (n - 1)
        c.rx(q, telm.Param(0))
        c.cz(q, q + 1)
    return c


def one_gate_seconds(n, repeats=3):
    c = Circuit(SystemSpec.from_qubits(n))
    c.add_gate("rx", [0], param_index=0)
    c.run_with_state([0.1])  # makes the kept state; the timed runs only apply the gate
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        c.run_with_state([0.1])
        best = min(best, time.perf_counter() - start)
    return best


def interrupt_latency(start_run, after=1.0, repeats=3):
    """Seconds from SIGINT to KeyboardInterrupt for calls of start_run(), each `after` seconds in."""
    latencies = []
    for _ in range(repeats):
        sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid()), str(after)],
                                  stdout=subprocess.PIPE, text=True)
        try:
            start_run()
            raise SystemExit("the run ended before the signal; raise the gate count")
        except KeyboardInterrupt:
            caught = time.clock_gettime(time.CLOCK_MONOTONIC)
        sent = float(sender.communicate()[0])
        latencies.append(caught - sent)
    return sorted(latencies)


def native_latency(n):
    c = long_circuit(n, gates=4000)
    c.build()

    def start_run():
        c.reset_state()  # allocated before the signal is sent
        c.run_with_state([0.1])

    return interrupt_latency(start_run)


def package_latency(n, threads):
    c = long_package_circuit(n, gates=4000)
    return interrupt_latency(lambda: c.statevector([0.1], threads=threads))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [24, 26]
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print(f"{'qubits':>6} {'call':<22} {'one gate (ms)':>14} {'latency (ms): median':>22} {'max':>8} "
          f"{'median / one gate':>18} {'goal':>6}")
    for n in sizes:
        gate = one_gate_seconds(n)
        rows = [("_telm", native_latency(n))]
        rows += [(f"telm, {t} thread(s)", package_latency(n, t)) for t in (1, 2)]
        for name, latencies in rows:
            median = latencies[len(latencies) // 2]
            verdict = "met" if latencies[-1] < GOAL_SECONDS else "MISSED"
            print(f"{n:>6} {name:<22} {1e3 * gate:>14.1f} {1e3 * median:>22.1f} {1e3 * latencies[-1]:>8.1f} "
                  f"{median / gate:>18.2f} {verdict:>6}")


if __name__ == "__main__":
    main()
