"""The two drivers every fuzzer here shares: seeded random inputs (--plain) or atheris."""

import faulthandler
import random
import sys
import time


class Source:
    """Reads decisions from the input bytes; once they run out every decision is 0."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def below(self, n):
        """An integer in [0, n)."""
        if n <= 256:
            return self.byte() % n
        return (self.byte() | self.byte() << 8 | self.byte() << 16) % n

    def pick(self, items):
        return items[self.below(len(items))]

    def chance(self, in_256):
        return self.byte() < in_256


def run_plain(test_one_input, finding, seconds, seed, timeout=10, inputs=None):
    """Feeds random inputs from a seeded generator for `seconds` (or until `inputs` inputs ran,
    when given); raises the first `finding`."""
    rng = random.Random(seed)
    executions = 0
    start = time.monotonic()
    while (time.monotonic() - start < seconds) if inputs is None else executions < inputs:
        data = rng.randbytes(rng.randrange(1, 512))
        faulthandler.dump_traceback_later(timeout, exit=True)  # a hang is a finding too
        try:
            test_one_input(data)
        except finding:
            print("finding for input", data.hex(), file=sys.stderr)
            raise
        executions += 1
    faulthandler.cancel_dump_traceback_later()
    elapsed = time.monotonic() - start
    print(f"plain fuzzing: {executions} inputs in {elapsed:.1f} s ({executions / elapsed:.0f}/s), seed {seed}")


def main(argv, test_one_input, finding, default_seconds):
    if "--plain" in argv:
        seconds = float(argv[argv.index("--seconds") + 1]) if "--seconds" in argv else default_seconds
        seed = int(argv[argv.index("--seed") + 1]) if "--seed" in argv else 1
        inputs = int(argv[argv.index("--inputs") + 1]) if "--inputs" in argv else None
        run_plain(test_one_input, finding, seconds, seed, inputs=inputs)
        return
    import atheris

    # Coverage of the harness's own branches guides the mutations (the modules are built with
    # g++, whose coverage instrumentation libFuzzer cannot read).
    if "--no-instrument" not in argv:
        atheris.instrument_all()
    atheris.Setup(argv, test_one_input)
    atheris.Fuzz()
