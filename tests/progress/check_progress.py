#!/usr/bin/env python3
"""The progress line, as a person at a terminal sees it. Each action runs on
an input fed slowly through a FIFO, with standard error on a
pseudo-terminal: the line must appear after a second, be redrawn as the
input comes, and be gone from the screen when the action ends or is
interrupted, leaving exactly the messages. With standard error in a file,
nothing but the messages may appear.

    check_progress.py TALD_BINARY
"""
import os
import pty
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

TALD = os.path.abspath(sys.argv[1])
CHUNK = 256 * 1024
FEED_SECONDS = 2.5
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def feed(path, data, stop=None):
    """Writes data into the FIFO at path, spread over FEED_SECONDS."""
    with open(path, "wb") as fifo:
        pause = FEED_SECONDS / (len(data) / CHUNK)
        for start in range(0, len(data), CHUNK):
            if stop is not None and stop.is_set():
                return
            try:
                fifo.write(data[start:start + CHUNK])
                fifo.flush()
            except BrokenPipeError:
                return
            time.sleep(pause)


def screen(output):
    """What stays visible: a carriage return goes back to the start of the
    line, and what follows overwrites it."""
    lines, current, column = [], [], 0
    for ch in output.decode("utf-8", "replace"):
        if ch == "\n":
            lines.append("".join(current).rstrip())
            current, column = [], 0
        elif ch == "\r":
            column = 0
        else:
            if column < len(current):
                current[column] = ch
            else:
                current.append(ch)
            column += 1
    tail = "".join(current).rstrip()
    return "\n".join(lines + ([tail] if tail else []))


def frames(output):
    """Every line drawn over the last one."""
    text = output.decode("utf-8", "replace")
    return [f.strip() for f in text.split("\r") if f.strip().startswith("tald ")]


def run_on_terminal(args, feeds, interrupt=False):
    """Runs tald with standard error on a pseudo-terminal while feeds fill
    their FIFOs. Returns (status, everything written to the terminal)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([TALD] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    stop = threading.Event()
    feeders = [threading.Thread(target=feed, args=(path, data, stop)) for path, data in feeds]
    for f in feeders:
        f.start()
    output = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        output += chunk
        if interrupt and frames(output) and proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            interrupt = False
    status = proc.wait()
    stop.set()
    for f in feeders:
        f.join()
    os.close(master)
    return status, output


def main():
    rng = random.Random(5)
    size = 24 * 1024 * 1024
    good = rng.randbytes(size)
    bad = bytearray(good)
    for i in range(0, size, size // 7):
        bad[i] ^= 0xFF
    bad = bytes(bad)
    with tempfile.TemporaryDirectory() as work:
        path = lambda name: os.path.join(work, name)
        for name, data in (("good", good), ("bad", bad)):
            with open(path(name), "wb") as f:
                f.write(data)
        subprocess.run([TALD, path("bad"), "-c", path("bad.chk")], check=True)
        subprocess.run([TALD, path("good"), "-p", path("bad.chk"), path("bad.patch")], check=True)
        patch = open(path("bad.patch"), "rb").read()
        os.mkfifo(path("fifo"))

        cases = [
            ("-c", [path("fifo"), "-c", path("out.chk")], bad, 0, "", "tald -c"),
            ("-p", [path("fifo"), "-p", path("bad.chk"), path("out.patch")], good, 0, "",
             "tald -p"),
            ("-p, identical", [path("fifo"), "-p", path("bad.chk"), path("out.patch")], bad, 255,
             "The files are identical, no patch created.", "tald -p"),
        ]
        for name, args, data, want_status, want_screen, label in cases:
            status, output = run_on_terminal(args, [(path("fifo"), data)])
            shown = frames(output)
            check(status == want_status, f"{name}: status {status}, not {want_status}")
            check(len(shown) >= 2, f"{name}: the line was drawn {len(shown)} times, not redrawn")
            check(all(f.startswith(label) for f in shown), f"{name}: frames {shown[:3]}")
            check(any("/s" in f for f in shown), f"{name}: no rate in {shown[:3]}")
            check(screen(output) == want_screen,
                  f"{name}: screen left {screen(output)!r}, not {want_screen!r}")
            if name == "-p":
                check(any("patch" in f for f in shown), f"-p: no patch size in {shown[:3]}")

        # A regular good copy has a known length: the line gives the share
        # done. Its checksums (of 16-byte blocks) come slowly.
        subprocess.run([TALD, path("bad"), "-c16", path("small.chk")], check=True)
        status, output = run_on_terminal([path("good"), "-p", path("fifo"), path("out.patch")],
                                         [(path("fifo"), open(path("small.chk"), "rb").read())])
        check(status == 0, f"-p of a file: status {status}")
        check(any(" of 24.0 MiB (" in f and "%)" in f for f in frames(output)),
              f"-p of a file: no share done in {frames(output)[:3]}")
        check(screen(output) == "", f"-p of a file: screen left {screen(output)!r}")

        # -f from a FIFO, its patch fed slowly: padded so that it takes a while.
        padded = patch + b"".join(
            (0).to_bytes(4, "little") + CHUNK.to_bytes(4, "little") + good[:CHUNK]
            for _ in range(40))
        with open(path("work"), "wb") as f:
            f.write(bad)
        status, output = run_on_terminal([path("work"), "-f", path("fifo")],
                                         [(path("fifo"), padded)])
        check(status == 0, f"-f: status {status}")
        check(len(frames(output)) >= 2 and all(f.startswith("tald -f") for f in frames(output)),
              f"-f: frames {frames(output)[:3]}")
        check(screen(output) == "", f"-f: screen left {screen(output)!r}")
        check(open(path("work"), "rb").read() == good, "-f: not repaired")

        # Interrupted once the line shows: the line goes, the output too.
        status, output = run_on_terminal([path("fifo"), "-c", path("cut.chk")],
                                         [(path("fifo"), bad)], interrupt=True)
        check(status == -signal.SIGINT, f"interrupted: status {status}")
        check(screen(output) == "", f"interrupted: screen left {screen(output)!r}")
        check(not os.path.exists(path("cut.chk")), "interrupted: output left behind")

        # Standard error in a file: the messages alone.
        with open(path("err"), "wb") as err:
            proc = subprocess.Popen([TALD, path("fifo"), "-p", path("bad.chk"), path("x.patch")],
                                    stderr=err)
            feed(path("fifo"), bad)
            status = proc.wait()
        check(status == 255, f"redirected: status {status}")
        check(open(path("err"), "rb").read() == b"The files are identical, no patch created.\n",
              f"redirected: {open(path('err'), 'rb').read()[:200]!r}")

    if failures:
        sys.exit(f"{len(failures)} failed")
    print("progress line ok")


if __name__ == "__main__":
    main()
