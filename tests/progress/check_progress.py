#!/usr/bin/env python3
"""The progress line, as a person at a terminal sees it. Each action runs on
an input fed slowly through a FIFO, with standard error on a
pseudo-terminal: the line must appear after a second, be redrawn as the
input comes, and be gone from the screen when the action ends or is
interrupted, leaving exactly the messages. At every width of the terminal
it must fit, one column short of the edge, so that it never wraps. With
standard error in a file, nothing but the messages may appear.

    check_progress.py TALD_BINARY
"""
import fcntl
import os
import pty
import random
import signal
import struct
import subprocess
import sys
import tempfile
import termios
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


def feed(path, data, stop=None, seconds=FEED_SECONDS):
    """Writes data into the FIFO at path, spread over seconds."""
    with open(path, "wb") as fifo:
        pause = seconds / (len(data) / CHUNK)
        for start in range(0, len(data), CHUNK):
            if stop is not None and stop.is_set():
                return
            try:
                fifo.write(data[start:start + CHUNK])
                fifo.flush()
            except BrokenPipeError:
                return
            time.sleep(pause)


def screen(output, columns=None):
    """What stays visible: a carriage return goes back to the start of the
    line, and what follows overwrites it. A terminal of that many columns
    wraps a character written past its last column onto a new line."""
    lines, current, column = [], [], 0
    for ch in output.decode("utf-8", "replace"):
        if ch == "\n":
            lines.append("".join(current).rstrip())
            current, column = [], 0
        elif ch == "\r":
            column = 0
        else:
            if columns is not None and column == columns:
                lines.append("".join(current).rstrip())
                current, column = [], 0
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


def drawn(output):
    """Everything written between two carriage returns, spaces included."""
    return output.decode("utf-8", "replace").split("\r")


def run_on_terminal(args, feeds, interrupt=False, columns=0, seconds=FEED_SECONDS):
    """Runs tald with standard error on a pseudo-terminal of that many
    columns (0: a size it does not know) while feeds fill their FIFOs.
    Returns (status, everything written to the terminal)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([TALD] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    stop = threading.Event()
    feeders = [threading.Thread(target=feed, args=(path, data, stop, seconds))
               for path, data in feeds]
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
        # done. Its checksums (of 16-byte blocks) come slowly. The line fits
        # at every width, with a short name and a long one, with a column to
        # spare (80 when the terminal does not say), never wraps, and leaves
        # nothing behind. A long name is shortened in the middle where it
        # does not fit, and shown whole where it does.
        subprocess.run([TALD, path("bad"), "-c16", path("small.chk")], check=True)
        long_dir = path("a-directory-with-a-rather-long-name-for-the-progress-line")
        os.mkdir(long_dir)
        long_name = os.path.join(long_dir, "good-copy-of-the-file.img")
        os.link(path("good"), long_name)
        small_chk = open(path("small.chk"), "rb").read()
        for name, columns, whole in ((long_name, 0, False), (long_name, 40, False),
                                     (long_name, 60, False), (long_name, 80, False),
                                     (long_name, 200, True), (path("good"), 40, True),
                                     (path("good"), 200, True)):
            case = f"{columns} columns, {os.path.basename(name)}"
            status, output = run_on_terminal([name, "-p", path("fifo"), path("out.patch")],
                                             [(path("fifo"), small_chk)], columns=columns,
                                             seconds=1.8)
            shown = frames(output)
            room = (columns or 80) - 1
            check(status == 0, f"{case}: status {status}")
            check(len(shown) >= 2, f"{case}: the line was drawn {len(shown)} times")
            check(all(len(d) <= room for d in drawn(output)),
                  f"{case}: wider than {room}: {max(drawn(output), key=len)!r}")
            check(screen(output, columns or None) == "",
                  f"{case}: screen left {screen(output, columns or None)!r}")
            check(all(f.startswith("tald -p ") and "%" in f for f in shown),
                  f"{case}: frames {shown[:3]}")
            names = {f[len("tald -p "):f.index(": ")] for f in shown if ": " in f}
            check(len(names) == 1, f"{case}: the name moves: {names}")
            if whole:
                check(names == {name}, f"{case}: name shown as {names}")
            else:
                for n in names:
                    head, _, tail = n.partition("...")
                    check(tail and name.startswith(head) and name.endswith(tail)
                          and len(tail) >= len(head), f"{case}: name shown as {n!r}")
            if columns == 200:
                check(all(" of 24.0 MiB (" in f and "/s, patch " in f for f in shown),
                      f"{case}: frames {shown[:3]}")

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
