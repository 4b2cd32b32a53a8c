#!/usr/bin/env python3
"""Writes crafted seeds for the stored-chunk check's raw-block path into
fuzz/corpus: Zstandard frames built by hand in every header form the path
reads (each content-size field width, single-segment frames, dictionary ids,
the checksum flag, window exponents) and the bodies it must hand to zstd
instead (empty, oversized and reserved blocks, a block over the format's
128 KiB, a content size of 2^64-1, a missing last-block flag, trailing bytes,
a second frame or a skippable one). Run by hand; the files
are named by their SHA-1, as libFuzzer names its finds.

A seed is the chunk input of depot_fuzz: 0x01 (the chunk reader), a control
byte (0: the body is the stored form, unchanged; 2, 4, 6: the declared size,
a character of the hash or a byte of the body changed by the parameter), a
16-bit little-endian parameter, then the body."""

import hashlib
import pathlib
import random
import struct

MAGIC = bytes.fromhex("28b52ffd")
P64_1, P64_2, P64_3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
P64_4, P64_5 = 0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5
MASK = (1 << 64) - 1


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


def xxh64(data, seed=0):
    """XXH64, whose low four bytes are a frame's content checksum."""
    def round_(acc, lane):
        return (rotl((acc + lane * P64_2) & MASK, 31) * P64_1) & MASK

    def merge(acc, v):
        return ((acc ^ round_(0, v)) * P64_1 + P64_4) & MASK

    n, i = len(data), 0
    if n >= 32:
        v = [(seed + P64_1 + P64_2) & MASK, (seed + P64_2) & MASK, seed, (seed - P64_1) & MASK]
        while i + 32 <= n:
            for k in range(4):
                v[k] = round_(v[k], struct.unpack_from("<Q", data, i + 8 * k)[0])
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & MASK
        for k in range(4):
            h = merge(h, v[k])
    else:
        h = (seed + P64_5) & MASK
    h = (h + n) & MASK
    while i + 8 <= n:
        h = (rotl(h ^ round_(0, struct.unpack_from("<Q", data, i)[0]), 27) * P64_1 + P64_4) & MASK
        i += 8
    if i + 4 <= n:
        h = (rotl(h ^ (struct.unpack_from("<I", data, i)[0] * P64_1) & MASK, 23) * P64_2 + P64_3) & MASK
        i += 4
    while i < n:
        h = (rotl(h ^ (data[i] * P64_5) & MASK, 11) * P64_1) & MASK
        i += 1
    h = ((h ^ (h >> 33)) * P64_2) & MASK
    h = ((h ^ (h >> 29)) * P64_3) & MASK
    return h ^ (h >> 32)


def header(content_size=None, fcs_bytes=None, single=True, dict_id=None, dict_bytes=0, checksum=False,
           window=None):
    """A frame header. fcs_bytes is the content-size field's width (0, 1, 2,
    4 or 8; 1 only in a single-segment frame); window is the descriptor byte
    of a frame that is not single-segment."""
    flags = {0: 0, 1: 0, 2: 1, 4: 2, 8: 3}[fcs_bytes] << 6
    flags |= (0x20 if single else 0) | (0x04 if checksum else 0) | {0: 0, 1: 1, 2: 2, 4: 3}[dict_bytes]
    out = bytearray(MAGIC) + bytes([flags])
    if not single:
        out.append(window)
    if dict_bytes:
        out += dict_id.to_bytes(dict_bytes, "little")
    if fcs_bytes == 2:
        out += (content_size - 256).to_bytes(2, "little")
    elif fcs_bytes:
        out += content_size.to_bytes(fcs_bytes, "little")
    return bytes(out)


def block(payload, last, kind=0, length=None):
    """A block header and its payload: raw (0), RLE (1, payload one byte),
    or the reserved type (3)."""
    length = len(payload) if length is None else length
    return (length << 3 | kind << 1 | int(last)).to_bytes(3, "little") + payload


def raw_blocks(content, sizes):
    """content cut into raw blocks of the given sizes, the last one marked."""
    out, at = bytearray(), 0
    for i, n in enumerate(sizes):
        out += block(content[at:at + n], i == len(sizes) - 1)
        at += n
    assert at == len(content)
    return bytes(out)


def frame(content, sizes=None, checksum=False, **kw):
    kw.setdefault("content_size", len(content))
    body = header(checksum=checksum, **kw) + raw_blocks(content, sizes or [len(content)])
    if checksum:
        body += (xxh64(content) & 0xFFFFFFFF).to_bytes(4, "little")
    return body


def skippable(data, nibble=0):
    return (0x184D2A50 + nibble).to_bytes(4, "little") + len(data).to_bytes(4, "little") + data


def seed(body, control=0, parameter=0):
    return bytes([1, control]) + parameter.to_bytes(2, "little") + body


def main():
    rng = random.Random(48)
    data = bytes(rng.getrandbits(8) for _ in range(40000))
    big = bytes(rng.getrandbits(8) for _ in range((128 << 10) + 1))
    c4, c300, c1000, c5000 = data[:4], data[:300], data[:1000], data[:5000]
    window_1k = 0x00  # exponent 0: a 1 KiB window
    window_8k = 3 << 3  # exponent 3
    window_8k_mantissa = 3 << 3 | 5
    window_log27 = 17 << 3  # the largest window the decoder accepts by default
    window_log31 = 21 << 3

    seeds = [
        # Every content-size field width.
        seed(frame(c4, fcs_bytes=1)),
        seed(frame(c300, [100, 200], fcs_bytes=2)),
        seed(frame(c1000, [1000], fcs_bytes=4, single=False, window=window_1k)),
        seed(frame(c1000, [1, 998, 1], fcs_bytes=8)),
        seed(frame(c5000, [1024] * 4 + [904], fcs_bytes=0, single=False, window=window_1k)),
        seed(frame(b"", fcs_bytes=1)),
        seed(frame(b"", fcs_bytes=0, single=False, window=window_1k)),
        # A content size that is not the content's.
        seed(frame(c300, [300], content_size=301, fcs_bytes=2)),
        seed(frame(c4, content_size=3, fcs_bytes=1)),
        seed(frame(c4, content_size=1 << 40, fcs_bytes=8)),
        # An eight-byte content size of 2^64-1, which zstd reads as no size:
        # as a single-segment frame's window it is more than any decoder holds.
        seed(frame(c4, content_size=(1 << 64) - 1, fcs_bytes=8)),
        seed(frame(c4, content_size=(1 << 64) - 1, fcs_bytes=8, single=False, window=window_1k)),
        # Dictionary ids of each width.
        seed(frame(c4, fcs_bytes=1, dict_id=7, dict_bytes=1)),
        seed(frame(c300, fcs_bytes=2, dict_id=0x1234, dict_bytes=2)),
        seed(frame(c1000, fcs_bytes=4, dict_id=0x12345678, dict_bytes=4)),
        seed(frame(c4, fcs_bytes=1, dict_id=0, dict_bytes=4)),
        # The checksum flag: right, wrong, and cut off.
        seed(frame(c1000, [500, 500], fcs_bytes=2, checksum=True)),
        seed(frame(c5000, [4096, 904], fcs_bytes=0, single=False, window=window_8k, checksum=True)),
        seed(frame(c4, fcs_bytes=1, checksum=True)[:-1] + b"\x00"),
        seed(frame(c4, fcs_bytes=1, checksum=True)[:-2]),
        # Window exponents and mantissas.
        seed(frame(c5000, [5000], fcs_bytes=2, single=False, window=window_8k_mantissa)),
        seed(frame(c5000, [5000], fcs_bytes=2, single=False, window=window_log27)),
        seed(frame(c5000, [5000], fcs_bytes=2, single=False, window=window_log31)),
        seed(frame(c4, fcs_bytes=0, single=False, window=0xFF)),
        # Empty blocks, and blocks larger than the frame allows.
        seed(header(content_size=4, fcs_bytes=1) + block(b"", False) + block(c4, False) + block(b"", True)),
        seed(frame(c5000, [5000], fcs_bytes=2, single=False, window=window_1k)),
        seed(header(content_size=4, fcs_bytes=1) + block(c4, True, length=5)),
        seed(header(content_size=4, fcs_bytes=1) + block(c4, True, length=(1 << 21) - 1)),
        # A raw block one byte over the format's largest (128 KiB), under a
        # content size that allows it.
        seed(frame(big[:(128 << 10) + 1], fcs_bytes=4)),
        seed(frame(big[:128 << 10], fcs_bytes=4)),
        seed(header(content_size=300, fcs_bytes=2) + block(c300[:200], False) + block(c300[200:], True, length=101)),
        # No block with the last-block flag.
        seed(header(content_size=300, fcs_bytes=2) + block(c300[:100], False) + block(c300[100:], False)),
        seed(header(content_size=4, fcs_bytes=1)),
        # Other block types among raw ones.
        seed(header(content_size=8, fcs_bytes=1) + block(c4, False) + block(b"\x41", True, kind=1, length=4)),
        seed(header(content_size=4, fcs_bytes=1) + block(c4, True, kind=3)),
        # Bytes after the frame: garbage, a second frame, a skippable frame.
        seed(frame(c4, fcs_bytes=1) + b"\x00"),
        seed(frame(c300, [300], fcs_bytes=2) + b"trailing"),
        seed(frame(c4, fcs_bytes=1) + frame(c300, [300], fcs_bytes=2)),
        seed(frame(c4, fcs_bytes=1) + skippable(b"skip me", 0x0F)),
        seed(skippable(b"", 3) + frame(c4, fcs_bytes=1)),
        seed(skippable(b"only")),
        # The same well-formed bodies with a changed size, hash or body byte.
        seed(frame(c1000, [400, 600], fcs_bytes=2), control=2, parameter=1),
        seed(frame(c1000, [400, 600], fcs_bytes=0, single=False, window=window_1k), control=2, parameter=0xFFFF),
        seed(frame(c1000, [400, 600], fcs_bytes=2), control=4, parameter=17),
        seed(frame(c1000, [400, 600], fcs_bytes=2), control=6, parameter=9),
        seed(frame(c1000, [400, 600], fcs_bytes=2, checksum=True), control=6, parameter=700),
    ]
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    for s in seeds:
        (corpus / hashlib.sha1(s).hexdigest()).write_bytes(s)
    print(f"{len(seeds)} seeds in {corpus}")


if __name__ == "__main__":
    main()
