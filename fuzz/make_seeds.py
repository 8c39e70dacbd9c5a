#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a few small, hand-picked
inputs per target, each a situation the format or the command line names.
Run again after changing a seed; the files are committed."""
import binascii
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def le32(v):
    return struct.pack('<I', v)


def header(magic, file_size, block_size):
    return magic + le32(file_size) + le32(block_size)


def patch(file_size, block_size, packets):
    out = header(b'TALPTH', file_size, block_size)
    for offset, data in packets:
        out += le32(offset) + le32(len(data)) + data
    return out


def le64(v):
    return struct.pack('<Q', v)


def wide_patch(file_size, block_size, packets, count=None):
    out = b'TALP64' + le64(file_size) + le32(block_size)
    out += le64(len(packets) if count is None else count)
    for offset, data in packets:
        out += le64(offset) + le64(len(data)) + data
    return out


def wide_checks(data, block_size):
    out = b'TALC64' + le64(len(data)) + le32(block_size)
    for pos in range(0, len(data), block_size):
        out += le32(binascii.crc32(data[pos:pos + block_size]))
    return out


def checks(data, block_size):
    out = header(b'TALCHK', len(data), block_size)
    for pos in range(0, len(data), block_size):
        out += le32(binascii.crc32(data[pos:pos + block_size]))
    return out


def two_parts(first, second):
    """The input layout of fuzz_apply and fuzz_make."""
    assert len(first) < 65536
    return struct.pack('<H', len(first)) + first + second


def tree_entry(path, kind, rest=b''):
    return le32(len(path)) + path + bytes([kind]) + rest


def tree_file(path, mode, size, packets):
    """A tree patch's file entry: packets as (offset, data)."""
    out = tree_entry(path, 1, le32(mode) + le64(size) + le64(len(packets)))
    for offset, data in packets:
        out += le64(offset) + le64(len(data)) + data
    return out


def tree_patch(entries, block_size=4, count=None):
    return (b'TALTRP' + le32(block_size) + le64(len(entries) if count is None else count) +
            b''.join(entries))


def tree_checks(magic, entries, block_size=4):
    return magic + le32(block_size) + le64(len(entries)) + b''.join(entries)


def golden(name):
    with open(os.path.join(HERE, '..', 'tests', 'golden', name), 'rb') as f:
        return f.read()


TEN = b'0123456789'
GOOD = bytes(range(40))
# fuzz_tree_apply's tree: a (TEN), d/f, out -> ../outside, secret ->
# ../outside/secret, linked (a hard link to outside/linked).
LINK = lambda target: le32(len(target)) + target


def damaged(data, *positions):
    out = bytearray(data)
    for p in positions:
        out[p] ^= 0x5A
    return bytes(out)


def index(data, block_size, per_segment):
    """tald-publish's index of data."""
    segment = block_size * per_segment
    out = b'TALIDX' + struct.pack('<HQIII', 1, len(data), block_size, per_segment, 1)
    out += hashlib.sha256(data).digest()
    for pos in range(0, len(data), segment):
        out += hashlib.sha256(data[pos:pos + segment]).digest()
    for pos in range(0, len(data), block_size):
        out += le32(binascii.crc32(data[pos:pos + block_size]))
    return out


def with_field(image, offset, value):
    return image[:offset] + value + image[offset + len(value):]


INDEX = index(GOOD, 4, 3)

SEEDS = {
    'fuzz_apply': {
        'packet_in_the_middle': two_parts(patch(10, 4, [(4, b'abcd')]), TEN),
        'last_packet_partial': two_parts(patch(10, 4, [(0, b'ABCD'), (8, b'IJ')]), TEN),
        'header_only_cuts': two_parts(patch(4, 4, []), TEN),
        'file_left_too_short': two_parts(patch(12, 4, []), TEN),
        'packet_beyond_the_end': two_parts(patch(8, 4, [(4, b'abcd')]), b'01'),
        'cut_inside_data': two_parts(patch(6, 4, []) + le32(2) + le32(300) + b'abc', TEN),
        'cut_inside_length': two_parts(patch(4, 4, []) + le32(5) + b'\x01', TEN),
        'cut_inside_offset': two_parts(patch(10, 4, [(0, b'x')]) + b'\x01\x00', TEN),
        'offset_near_4gib': two_parts(patch(16, 4096, [(0xFFFFF000, b'tail')]), TEN),
        'block_size_4gib': two_parts(patch(10, 0xFFFFFFFF, [(0, TEN)]), b'xxxxxxxxxx'),
        'block_size_zero': two_parts(patch(4, 0, []), TEN),
        'wrong_magic': two_parts(checks(TEN, 4), TEN),
        'wide_packet_in_the_middle': two_parts(wide_patch(10, 4, [(4, b'abcd')]), TEN),
        'wide_one_packet_too_few': two_parts(wide_patch(10, 4, [(4, b'abcd')], 2), TEN),
        'wide_past_the_largest_offset':
            two_parts(wide_patch(10, 4, [((1 << 63) - 2, b'abcd')]), TEN),
        'wide_offset_past_4gib': two_parts(wide_patch(16, 4096, [(1 << 33, b'tail')]), TEN),
    },
    'fuzz_make': {
        'one_block_differs': two_parts(checks(b'ABCDEFxHIJKL', 4), b'ABCDEFGHIJKLMN'),
        'identical': two_parts(checks(GOOD, 4), GOOD),
        'runs_of_blocks': two_parts(checks(damaged(GOOD, 0, 4, 13, 20, 39), 3), GOOD),
        'block_size_1': two_parts(checks(damaged(GOOD, 7, 8), 1), GOOD),
        'damaged_longer': two_parts(checks(GOOD + b'extra', 8), GOOD),
        'damaged_shorter': two_parts(checks(GOOD[:17], 8), GOOD),
        'damaged_empty': two_parts(checks(b'', 8), GOOD),
        'good_empty': two_parts(checks(b'abc', 8), b''),
        'only_the_size_differs': two_parts(header(b'TALCHK', 99, 8) + checks(GOOD, 8)[14:], GOOD),
        'checksum_cut_short': two_parts(checks(GOOD, 8)[:-2], GOOD),
        'block_size_1mib': two_parts(checks(GOOD[:-1], 1 << 20), GOOD),
        'block_size_zero': two_parts(header(b'TALCHK', 40, 0), GOOD),
        'wrong_magic': two_parts(patch(40, 8, []), GOOD),
        'wide_checksum_file': two_parts(wide_checks(damaged(GOOD, 9), 8), GOOD),
    },
    'fuzz_index': {
        'equal': two_parts(INDEX, GOOD),
        'one_block_differs': two_parts(INDEX, damaged(GOOD, 9)),
        'file_shorter': two_parts(INDEX, GOOD[:30]),
        'file_longer': two_parts(INDEX, GOOD + b'tail'),
        'file_empty': two_parts(INDEX, b''),
        'empty_good_copy': two_parts(index(b'', 4, 3), b''),
        'short_last_segment': two_parts(index(GOOD[:37], 4, 3), GOOD[:37]),
        'cut_index': two_parts(INDEX[:-1], GOOD),
        'version_2': two_parts(with_field(INDEX, 6, b'\x02\x00'), GOOD),
        'size_past_2_63': two_parts(with_field(INDEX, 8, le64(1 << 63)), GOOD),
        'size_near_2_64': two_parts(with_field(INDEX, 8, le64((1 << 64) - 1)), GOOD),
        'segment_past_64mib': two_parts(with_field(INDEX, 20, le32((1 << 24) + 1)), GOOD),
        'block_size_zero': two_parts(with_field(INDEX, 16, le32(0)), GOOD),
        'whole_digest_wrong': two_parts(with_field(INDEX, 28, b'\0' * 32), GOOD),
    },
    'fuzz_tree_checksum': {
        'golden_without_bits': golden('tree.chk'),
        'golden_with_bits': golden('tree.bits.chk'),
        'every_kind': tree_checks(b'TALTRM', [
            tree_entry(b'd', 2, le32(0o755)),
            tree_entry(b'd/f', 1, le32(0o644) + le64(5) + le32(1) + le32(2)),
            tree_entry(b'l', 3, LINK(b'd/f'))]),
        'below_a_file': tree_checks(b'TALTRC', [
            tree_entry(b'f', 1, le64(0)), tree_entry(b'f/x', 2)]),
    },
    'fuzz_tree_patch': {
        'golden_without_bits': golden('tree.patch'),
        'golden_with_bits': golden('tree.bits.patch'),
        'off_a_block_boundary': tree_patch([tree_file(b'f', 0o644, 8, [(2, b'ab')])]),
        'below_a_link': tree_patch([tree_entry(b'l', 3, LINK(b'/')),
                                    tree_file(b'l/x', 0o644, 1, [(0, b'x')])]),
        'cut_in_a_packet': tree_patch([tree_file(b'f', 0o644, 8, [(0, b'abcd')])])[:-2],
    },
    'fuzz_tree_apply': {
        'golden_with_bits': golden('tree.bits.patch'),
        'repairs_and_bits': tree_patch([
            tree_file(b'a', 0o600, 10, [(4, b'abcd')]), tree_entry(b'd', 2, le32(0o700)),
            tree_file(b'd/f', 0o444, 4, []), tree_entry(b'new', 2, le32(0o555)),
            tree_file(b'new/g', 0o644, 3, [(0, b'new')]), tree_entry(b'x', 4)]),
        'through_a_link': tree_patch([tree_file(b'out/secret', 0o666, 4, [(0, b'pwnd')])]),
        'over_a_link': tree_patch([tree_file(b'secret', 0o666, 4, [(0, b'mine')])]),
        'a_hard_link': tree_patch([tree_file(b'linked', 0o777, 4, [(0, b'mine')])]),
        'a_folder_for_a_link': tree_patch([tree_entry(b'out', 2, le32(0o700)),
                                           tree_file(b'out/secret', 0o644, 1, [(0, b'x')])]),
        'another_tree': tree_patch([tree_file(b'b', 0o644, 1, [(0, b'b')]),
                                    tree_file(b'gone/x', 0o644, 1, [(0, b'x')])]),
    },
    'fuzz_args': {
        'checksum': b'Bad.zip\0-c',
        'checksum_block_and_name': b'Bad.zip\0-c4096\0Bad.chk',
        'checksum_bad_block': b'Bad.zip\0-c-x12',
        'patch_both_names': b'Good.zip\0-p\0Bad.zip.chk\0Bad.zip.patch',
        'patch_one_name': b'Good.zip\0-p\0Bad.zip.chk',
        'patch_derived': b'Good.zip\0-p',
        'fix': b'Bad.zip\0-f',
        'fix_named': b'Bad.zip\0-f\0Bad.zip.patch',
        'option_first': b'-c\0Bad.zip',
        'two_options': b'a\0-c\0x\0-f',
        'option_taken_as_name': b'a\0-c\0-p',
        'invalid_option': b'a\0-x',
        'last_name_counts': b'a\0b\0-f',
        'long_name': b'n' * 1100 + b'\0-p',
    },
}


def answer(offset, length, good_size, *lines):
    """A seed of fuzz_http_answer: the range asked for, the good copy's
    size, then the head of an answer."""
    return struct.pack('<IIQ', offset, length, good_size) + '\n'.join(lines).encode()


SEEDS['fuzz_http_answer'] = {
    'range': answer(100, 50, 1000, 'HTTP/1.1 206 Partial Content',
                    'Content-Range: bytes 100-149/1000', 'Content-Length: 50',
                    'ETag: "abc"', 'Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT'),
    'wrong_range': answer(100, 50, 1000, 'HTTP/1.1 206', 'Content-Range: bytes 101-150/1000'),
    'wrong_total': answer(100, 50, 1000, 'HTTP/2 206', 'content-range: bytes 100-149/1001'),
    'whole': answer(100, 50, 1000, 'HTTP/1.0 200 OK', 'Content-Length: 1000'),
    'changed': answer(100, 50, 1000, 'HTTP/1.1 200 OK', 'ETag: "a"', '', 'HTTP/1.1 206',
                      'Content-Range: bytes 100-149/1000', 'ETag: "b"'),
    'redirect_then_range': answer(0, 10, 10, 'HTTP/1.1 302 Found', 'Location: /x', '',
                                  'HTTP/1.1 206', 'Content-Range: bytes 0-9/10'),
    'busy': answer(0, 10, 10, 'HTTP/1.1 503 Service Unavailable', 'Retry-After: 120'),
    'busy_until': answer(0, 10, 10, 'HTTP/1.1 429', 'Retry-After: Wed, 15 Nov 2023 00:00:00 GMT'),
    'past_end': answer(0, 10, 10, 'HTTP/1.1 416', 'Content-Range: bytes */5'),
    'duplicates': answer(0, 10, 10, 'HTTP/1.1 206', 'Content-Range: bytes 0-9/10',
                         'Content-Range: bytes 0-9/11', 'Content-Length: 10',
                         'Content-Length: 11'),
    'encoded': answer(0, 10, 10, 'HTTP/1.1 206', 'Content-Range: bytes 0-9/10',
                      'Content-Encoding: gzip'),
    'large': answer(0xFFFFFF00, 255, 1 << 40, 'HTTP/1.1 206',
                    'Content-Range: bytes 4294967040-4294967294/1099511627776'),
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
