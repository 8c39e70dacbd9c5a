#!/usr/bin/env python3
"""Checks a man page: groff renders it without a single warning, and, given
the source of the message table, its DIAGNOSTICS section names every message
the program can print, so that the page cannot fall behind the code.

    check_man_page.py PAGE [MESSAGES_SOURCE]...
"""
import re
import subprocess
import sys


def render(page, *options):
    return subprocess.run(["groff", "-man", "-Tutf8", *options, page],
                          capture_output=True, text=True)


def section(text, name):
    """The body of a section: from its heading to the next heading."""
    match = re.search(rf"^{name}\n(.*?)(?=^\S)", text + "\nEND\n", re.S | re.M)
    return match.group(1) if match else ""


def messages(source):
    """Every message format in the source (the literals ending in a line
    break), and every literal reason given in place of the system's text."""
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', open(source).read())
    formats = [l[:-2] for l in literals if l.endswith("\\n") and len(l) > 2]
    reasons = [l for l in literals if not l.endswith("\\n") and "%" not in l
               and re.search(r"[a-z] [a-z]", l)]
    return formats, reasons


def flatten(text):
    text = text.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'")
    return re.sub(r"\s+", " ", text)


def main():
    page = sys.argv[1]
    checked = render(page, "-ww", "-z")
    if checked.returncode != 0 or checked.stderr:
        sys.exit(f"{page}: groff warns:\n{checked.stderr}")
    if len(sys.argv) < 3:
        return
    text = render(page, "-P-cbou").stdout
    diagnostics = flatten(section(text, "DIAGNOSTICS"))
    if not diagnostics:
        sys.exit(f"{page}: no DIAGNOSTICS section")
    formats, reasons = [], []
    for source in sys.argv[2:]:
        more_formats, more_reasons = messages(source)
        formats += more_formats
        reasons += more_reasons
    missing = []
    for format in formats:
        parts = [re.escape(flatten(p)) for p in re.split(r"%[su]", format.replace("\\n", ""))]
        if not re.search(r"\S+?".join(parts), diagnostics):
            missing.append(format)
    missing += [r for r in reasons if flatten(r) not in diagnostics]
    if missing:
        sys.exit(f"{page}: DIAGNOSTICS does not name:\n" + "\n".join(missing))
    print(f"{page}: renders cleanly; DIAGNOSTICS names all {len(formats)} messages "
          f"and {len(reasons)} reasons")


if __name__ == "__main__":
    main()
