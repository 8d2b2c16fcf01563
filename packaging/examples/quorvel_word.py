#!/usr/bin/env python3
"""Runs quorvel in a folder of its own and reads its result word (Linux and Windows).

    python3 quorvel_word.py [path of quorvel]
"""
import glob
import os
import subprocess
import sys
import tempfile

KNOWN_BITS = 0x0F31373F


def run_quorvel(program):
    """The full word, or None when quorvel did not give one."""
    with tempfile.TemporaryDirectory() as folder:
        try:
            done = subprocess.run([program], cwd=folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=300)
        except (OSError, subprocess.TimeoutExpired):
            return None
        if os.name == "nt":
            # The exit code is the full word; an unknown bit means quorvel itself failed.
            word = done.returncode & 0xFFFFFFFF
            return word if word & ~KNOWN_BITS == 0 else None
        if done.returncode < 0:
            return None  # a signal ended quorvel itself
        # The status is a 7-bit summary; the full word is on the report's return line.
        for report in glob.glob(os.path.join(folder, "quorvel_*.txt")):
            with open(report, "rb") as f:
                for line in f.read().decode("latin-1").splitlines():
                    if line.startswith("return value: "):
                        word = int(line[len("return value: "):], 0)
                        return word if word & ~KNOWN_BITS == 0 else None
        return None


def main():
    word = run_quorvel(sys.argv[1] if len(sys.argv) > 1 else "quorvel")
    if word is None:
        print("word: ?")
        print("quorvel gave no word: keep the installer's default")
        return
    print("word: " + ("%#x" % word if word else "0"))
    vulkan = word & 0x700 and not word & 0x200000
    opengl = word & 0x7 and not word & 0x100000
    print("offer Vulkan" if vulkan else "offer OpenGL" if opengl else "offer neither")
    if word & (0x1010 | 0x300000):
        print("suggest a graphics driver update")


if __name__ == "__main__":
    main()
