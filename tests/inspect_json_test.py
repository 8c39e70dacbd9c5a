"""tald-inspect --json: one object that python's json module parses, with the
field names the man page documents.

Usage: inspect_json_test.py TALD_INSPECT_BINARY TALD_BINARY
"""
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "doc"))
from check_man_page import flatten, render, section  # noqa: E402

MAN_PAGE = os.path.join(HERE, "..", "doc", "tald-inspect.1")
INSPECT = TALD = None


def header(magic, file_size, block_size):
    return magic + struct.pack("<II", file_size, block_size)


def packet(offset, length, data=None):
    return struct.pack("<II", offset, length) + (b"g" * length if data is None else data)


def wide_header(magic, file_size, block_size, packets=None):
    head = magic + struct.pack("<QI", file_size, block_size)
    return head if packets is None else head + struct.pack("<Q", packets)


def wide_packet(offset, length):
    return struct.pack("<QQ", offset, length) + b"g" * length


def tree_entry(path, kind, rest=b""):
    return struct.pack("<I", len(path)) + path + bytes([kind]) + rest


def tree(magic, entries, block_size=1024):
    return magic + struct.pack("<IQ", block_size, len(entries)) + b"".join(entries)


def keys(value):
    """Every field name in a parsed object, nested ones included."""
    if isinstance(value, dict):
        return set(value) | set().union(*(keys(v) for v in value.values()))
    if isinstance(value, list):
        return set().union(*(keys(v) for v in value))
    return set()


class InspectJson(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def inspect(self, *args, status):
        """Runs tald-inspect --json; the parsed object."""
        run = subprocess.run([INSPECT, "--json", *args], capture_output=True)
        self.assertEqual(run.returncode, status, run.stderr)
        self.assertEqual(run.stderr, b"")
        return json.loads(run.stdout)

    def test_checksum_file(self):
        name = self.write("a.chk", header(b"TALCHK", 10000, 1024) + bytes(4 * 10))
        self.assertEqual(self.inspect(name, status=0), {
            "kind": "checksum", "file": name, "form": "narrow", "file_size": 10000,
            "block_size": 1024, "entries": 10, "expected_entries": 10, "trailing_bytes": 0,
            "well_formed": True, "fault": None})

    def test_malformed_checksum_file(self):
        name = self.write("a.chk", header(b"TALCHK", 10000, 1024) + bytes(4 * 7 + 2))
        facts = self.inspect(name, status=1)
        self.assertEqual((facts["entries"], facts["expected_entries"], facts["trailing_bytes"]),
                         (7, 10, 2))
        self.assertFalse(facts["well_formed"])
        self.assertEqual(facts["fault"], {"text": "ends 2 bytes into entry 8, at byte 44"})

    def test_patch(self):
        name = self.write("a.patch", header(b"TALPTH", 10000, 1024) + packet(0, 1024)
                          + packet(4096, 2048) + packet(9216, 784))
        self.assertEqual(self.inspect(name, status=0), {
            "kind": "patch", "file": name, "form": "narrow", "file_size": 10000,
            "block_size": 1024, "packets": [{"offset": 0, "length": 1024, "end": 1024},
                        {"offset": 4096, "length": 2048, "end": 6144},
                        {"offset": 9216, "length": 784, "end": 10000}],
            "packet_count": 3, "data_bytes": 3856, "data_percent": 38.56,
            "well_formed": True, "fault_count": 0, "fault": None})

    def test_malformed_patch(self):
        whole = header(b"TALPTH", 10000, 1024) + packet(100, 1024) + packet(4096, 2048)
        name = self.write("a.patch", whole[:len(whole) - 2045])
        facts = self.inspect(name, status=1)
        self.assertEqual(facts["packets"], [{"offset": 100, "length": 1024, "end": 1124},
                                            {"offset": 4096, "length": 2048, "end": 6144}])
        self.assertEqual(facts["data_bytes"], 1027)
        self.assertFalse(facts["well_formed"])
        self.assertEqual(facts["fault_count"], 2)
        self.assertEqual(facts["fault"], {
            "packet": 1, "text": "packet 1 starts at byte 100, not on a block boundary"})

    def test_wide_forms(self):
        size = (1 << 32) + 100
        name = self.write("w.chk", wide_header(b"TALC64", size, 1 << 20) + bytes(4 * 4097))
        facts = self.inspect(name, status=0)
        self.assertEqual((facts["form"], facts["file_size"], facts["entries"]),
                         ("wide", size, 4097))
        name = self.write("w.patch", wide_header(b"TALP64", size, 1 << 20, 1)
                          + wide_packet(1 << 32, 100))
        facts = self.inspect(name, status=0)
        self.assertEqual((facts["form"], facts["declared_packets"], facts["packets"]),
                         ("wide", 1, [{"offset": 1 << 32, "length": 100, "end": size}]))
        name = self.write("w2.patch", wide_header(b"TALP64", size, 1 << 20, 2)
                          + wide_packet(1 << 32, 100))
        facts = self.inspect(name, status=1)
        self.assertEqual(facts["fault"], {"packet": 2, "text": "holds 1 packet, the header says 2"})

    def test_patch_without_packets_of_an_empty_file(self):
        facts = self.inspect(self.write("a.patch", header(b"TALPTH", 0, 1024)), status=0)
        self.assertEqual(facts["packets"], [])
        self.assertIsNone(facts["data_percent"])

    def test_comparison(self):
        data = os.urandom(10000)
        changed = data[:5000] + bytes([data[5000] ^ 1]) + data[5001:9000]
        for name, contents in (("old", data), ("new", changed)):
            self.write(name, contents)
            subprocess.run([TALD, self.path(name), "-c1024"], check=True, capture_output=True)
        facts = self.inspect(self.path("old.chk"), self.path("new.chk"), status=1)
        self.assertEqual(facts, {
            "kind": "comparison",
            "old": {"file": self.path("old.chk"), "file_size": 10000, "entries": 10},
            "new": {"file": self.path("new.chk"), "file_size": 9000, "entries": 9},
            "block_size": 1024, "length_change": -1000,
            "ranges": [{"start": 4096, "length": 1024, "end": 5120},
                       {"start": 8192, "length": 1808, "end": 10000}],
            "range_count": 2, "blocks_compared": 10, "differing_blocks": 3,
            "differing_bytes": 2832, "differing_percent": 28.32, "same": False})
        same = self.inspect(self.path("old.chk"), self.path("old.chk"), status=0)
        self.assertEqual((same["ranges"], same["same"], same["length_change"]), ([], True, 0))

    # The ranges against the blocks that differ in the data itself: a block
    # differs when its bytes or its length do, or only one copy has it.
    def test_comparisons_of_random_damage(self):
        rng = random.Random(0x5EED)
        for iteration in range(40):
            block = rng.choice((1, 3, 64, 1000, 4096))
            old = rng.randbytes(rng.randrange(0, 30000))
            new = bytearray(old)
            for _ in range(rng.randrange(0, 6)):
                if new:
                    new[rng.randrange(len(new))] ^= 1 << rng.randrange(8)
            if rng.random() < 0.3:
                new = new[:rng.randrange(len(new) + 1)]
            elif rng.random() < 0.3:
                new += rng.randbytes(rng.randrange(1, 5000))
            with self.subTest(iteration=iteration, block=block, old=len(old), new=len(new)):
                self.write("old", old)
                self.write("new", bytes(new))
                for name in ("old", "new"):
                    subprocess.run([TALD, self.path(name), f"-c{block}"], check=True,
                                   capture_output=True)
                size = max(len(old), len(new))
                ranges = []
                for start in range(0, size, block):
                    if old[start:start + block] != new[start:start + block]:
                        end = min(start + block, size)
                        if ranges and ranges[-1]["end"] == start:
                            ranges[-1]["end"] = end
                            ranges[-1]["length"] = end - ranges[-1]["start"]
                        else:
                            ranges.append({"start": start, "length": end - start, "end": end})
                facts = self.inspect(self.path("old.chk"), self.path("new.chk"),
                                     status=1 if ranges else 0)
                self.assertEqual(facts["ranges"], ranges)
                self.assertEqual(facts["differing_bytes"], sum(r["length"] for r in ranges))

    def test_a_patch_that_tald_made(self):
        data = os.urandom(300000)
        damaged = bytearray(data)
        damaged[70000] ^= 1
        self.write("good", data)
        self.write("bad", bytes(damaged))
        subprocess.run([TALD, self.path("bad"), "-c4096"], check=True, capture_output=True)
        subprocess.run([TALD, self.path("good"), "-p", self.path("bad.chk"), self.path("bad.patch")],
                       check=True, capture_output=True)
        facts = self.inspect(self.path("bad.patch"), status=0)
        self.assertEqual(facts["packets"], [{"offset": 69632, "length": 4096, "end": 73728}])

    # A file name may hold anything; the object still parses and keeps it.
    def test_names_that_need_escaping(self):
        for name in ('quote " and \\ backslash', "tab\tnew\nline", "caf\u00e9"):
            with self.subTest(name=name):
                path = self.write(name, header(b"TALCHK", 0, 1))
                self.assertEqual(self.inspect(path, status=0)["file"], path)
        raw = os.path.join(os.fsencode(self.dir.name), b"latin-1 \xe9")
        with open(raw, "wb") as f:
            f.write(header(b"TALCHK", 0, 1))
        run = subprocess.run([INSPECT, "--json", raw], capture_output=True)
        self.assertEqual(json.loads(run.stdout)["file"], os.fsdecode(raw)[:-1] + "\ufffd")

    # The man page, as groff renders it, names every kind of object and every
    # field name that the reports write.
    def test_the_man_page_names_every_kind_and_field(self):
        bits = lambda mode: struct.pack("<I", mode)
        crcs = lambda size, seed: struct.pack("<Q", size) + bytes([seed]) * (4 * -(-size // 1024))
        old_tree = tree(b"TALTRM", [
            tree_entry(b"a", 2, bits(0o755)), tree_entry(b"a/f", 1, bits(0o644) + crcs(10, 1)),
            tree_entry(b"g", 1, bits(0o600) + crcs(10, 1)), tree_entry(b"k", 2, bits(0o755)),
            tree_entry(b"l", 3, struct.pack("<I", 1) + b"a"), tree_entry(b"old", 2, bits(0o755))])
        new_tree = tree(b"TALTRM", [
            tree_entry(b"a", 2, bits(0o700)), tree_entry(b"a/f", 1, bits(0o600) + crcs(20, 2)),
            tree_entry(b"g", 1, bits(0o600) + crcs(10, 1)), tree_entry(b"k", 1, bits(0o644) + crcs(0, 0)),
            tree_entry(b"l", 3, struct.pack("<I", 1) + b"g"), tree_entry(b"new", 2, bits(0o755))])
        tree_patch = tree(b"TALTRP", [
            tree_entry(b"d", 2, bits(0o755)),
            tree_entry(b"d/f", 1, bits(0o644) + struct.pack("<QQ", 10, 1) + wide_packet(0, 10)),
            tree_entry(b"l", 3, struct.pack("<I", 1) + b"d"), tree_entry(b"x", 4)])
        chk = self.write("a.chk", header(b"TALCHK", 2048, 1024) + bytes(8))
        other = self.write("b.chk", header(b"TALCHK", 2048, 1024) + bytes(4) + b"abcd")
        old = self.write("old.tree", old_tree)
        new = self.write("new.tree", new_tree)
        index = (b"TALIDX" + struct.pack("<HQIII", 1, 2048, 1024, 2, 1) + bytes(32) + bytes(32) +
                 bytes(8))
        objects = [
            self.inspect(chk, status=0),
            self.inspect(self.write("a.tald", index), status=0),
            self.inspect(self.write("b.tald", index[:-1]), status=1),
            self.inspect(self.write("a.patch", wide_header(b"TALP64", 2048, 1024, 2) +
                                    wide_packet(0, 2048)), status=1),
            self.inspect(chk, other, status=1),
            self.inspect(old, status=0),
            self.inspect(self.write("t.patch", tree_patch), status=0),
            self.inspect(self.write("bad.patch", tree_patch[:-3]), status=1),
            self.inspect(old, new, status=1),
        ]
        page = render(MAN_PAGE, "-P-cbou", "-rHY=0", "-rLL=2000n").stdout
        documented = flatten(section(page, "JSON"))
        every = documented[documented.index("Every object"):documented.index("A checksum file")]
        for facts in objects:
            with self.subTest(kind=facts["kind"]):
                self.assertIn('"' + facts["kind"] + '"', every)
                for key in sorted(keys(facts)):
                    self.assertRegex(documented, r"\b" + re.escape(key) + r"\b")

    def test_index(self):
        index = (b"TALIDX" + struct.pack("<HQIII", 1, 3000, 1024, 2, 1) + bytes(range(32)) +
                 bytes(64) + bytes(12))
        self.assertEqual(self.inspect(self.write("a.tald", index), status=0), {
            "kind": "index", "file": self.path("a.tald"), "version": 1, "file_size": 3000,
            "block_size": 1024, "segment_blocks": 2, "segment_bytes": 2048, "digest": "sha256",
            "sha256": bytes(range(32)).hex(), "blocks": 3, "segments": 2, "length": 136,
            "expected_length": 136, "well_formed": True, "fault": None})
        # Refused as a reader refuses it, and explained all the same.
        for field, value, fault in (
                (6, struct.pack("<H", 2), "unknown version 2"),
                (24, struct.pack("<I", 7), "unknown digest 7"),
                (16, struct.pack("<I", 0), "block size out of range: 0 bytes, from 1 to 67 108 864"),
                (8, struct.pack("<Q", 1 << 63), "good copy size out of range")):
            bad = index[:field] + value + index[field + len(value):]
            facts = self.inspect(self.write("bad.tald", bad), status=1)
            self.assertEqual(facts["fault"], {"text": fault})
        facts = self.inspect(self.write("cut.tald", index + b"x"), status=1)
        self.assertEqual(facts["fault"],
                         {"text": "wrong length for its header: 137 bytes, its header says 136"})

    def test_never_a_map(self):
        name = self.write("a.patch", header(b"TALPTH", 10000, 1024) + packet(0, 1024))
        facts = self.inspect("--map", "--width", "20", name, status=0)
        self.assertEqual(facts["kind"], "patch")


if __name__ == "__main__":
    INSPECT, TALD = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
