"""Ctrl-C delivered to a child interpreter in the middle of a long call."""

import signal
import subprocess
import sys
import time


def interrupt_when_ready(child: str, wait: float = 0.5, timeout: float = 60) -> str:
    """Runs the Python code `child`, which prints "ready" just before its long call, sends it
    SIGINT `wait` seconds after that line, and returns what it printed afterwards."""
    process = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "ready"
    time.sleep(wait)
    process.send_signal(signal.SIGINT)
    out, _ = process.communicate(timeout=timeout)
    return out
