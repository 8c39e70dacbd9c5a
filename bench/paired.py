#!/usr/bin/env python3
"""Times a command against a reference, the two run alternately, and prints
one row of a Markdown table: the command's median, the reference's median
and the median of the ratios of each pair. On a machine that other work
slows now and then, a pair is slowed alike, and its ratio holds.

    paired.py RUNS NAME PREPARE COMMAND REFERENCE

PREPARE (may be empty) runs before each run of COMMAND, untimed. One
untimed run of each warms the caches first.
"""
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    runs, name, prepare, command, reference = int(sys.argv[1]), *sys.argv[2:6]
    own, ref, ratios = [], [], []
    for i in range(runs + 1):
        if prepare:
            subprocess.run(prepare, shell=True, check=True)
        a = timed(command)
        b = timed(reference)
        if i == 0:
            continue
        own.append(a)
        ref.append(b)
        ratios.append(a / b)
    print(f"| {name} | {statistics.median(own):.3f} | {statistics.median(ref):.3f} | "
          f"{statistics.median(ratios):.2f} |")


if __name__ == "__main__":
    main()
