#!/usr/bin/env python3
"""Runs quorvel in a folder of its own and reads its result word (Linux and Windows).

    python3 quorvel_word.py [path of quorvel, or of a wrapper that runs it]

Prints "word: WORD" and what to offer; where quorvel gave no word, "word: ?" and why, and
exits with 1: the installer then keeps its default.

The word is the report's return value line, which quorvel writes as its last step, on both
systems. The exit status alone is never taken for it: a wrapper's own status (timeout(1) gives
124 for a time-out, 125 when it failed itself, 126 and 127 when the program could not be
started), a signal's (128 and above on Linux) or the code a killed Windows process is given
would read as a word or its summary. The time-out here is well above quorvel's own worst case
(both probes hanging; see the installer-integration page of the docs).
"""
import glob
import os
import subprocess
import sys
import tempfile

KNOWN_BITS = 0x0F31373F
TIMEOUT_SECONDS = 60


def summary(word):
    """The 7-bit summary that is quorvel's exit status on Linux."""
    bits = ((0x7, 1), (0x700, 2), (0x10, 4), (0x1000, 8), (0x20, 16), (0x10000, 32), (0x0F000000, 64))
    return sum(status for mask, status in bits if word & mask)


def why_no_word(status):
    if os.name == "nt":
        return "no report with a return line (exit code %#x)" % (status & 0xFFFFFFFF)
    if status < 0:
        status = 128 - status  # a signal, as a shell shows it
    if status == 124:
        return "timed out (status 124)"
    if 125 <= status <= 127:
        return "not run (status %d)" % status
    if status >= 128:
        return "ended by signal %d (status %d)" % (status - 128, status)
    return "no report with a return line (status %d)" % status


def run_quorvel(program):
    """(the full word, None) or (None, why there is none)."""
    with tempfile.TemporaryDirectory() as folder:
        try:
            done = subprocess.run([program], cwd=folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
        except OSError as error:
            return None, "not run (%s)" % error
        except subprocess.TimeoutExpired:
            return None, "timed out after %d s" % TIMEOUT_SECONDS
        word = None
        for report in glob.glob(os.path.join(folder, "quorvel_*.txt")):
            with open(report, "rb") as f:
                for line in f.read().decode("latin-1").splitlines():
                    if line.startswith("return value: "):
                        word = int(line[len("return value: "):], 0)
        if word is None:
            return None, why_no_word(done.returncode)
        if word & ~KNOWN_BITS:
            return None, "unknown bits in %#x" % word
        # On Windows the exit code is the word, on Linux its summary, unless something between
        # changed it (a wrapper's time-out after the report was closed): the report's word
        # stands, the status is only told.
        expected = word if os.name == "nt" else summary(word)
        if done.returncode & 0xFFFFFFFF != expected:
            print("note: exit status %#x, not %#x" % (done.returncode & 0xFFFFFFFF, expected), file=sys.stderr)
        return word, None


def main():
    word, why = run_quorvel(sys.argv[1] if len(sys.argv) > 1 else "quorvel")
    if word is None:
        print("word: ?")
        print("quorvel gave no word: %s; keep the installer's default" % why)
        return 1
    print("word: " + ("%#x" % word if word else "0"))
    vulkan = word & 0x700 and not word & 0x200000
    opengl = word & 0x7 and not word & 0x100000
    print("offer Vulkan" if vulkan else "offer OpenGL" if opengl else "offer neither")
    if word & (0x1010 | 0x300000):
        print("suggest a graphics driver update")
    return 0


if __name__ == "__main__":
    sys.exit(main())
