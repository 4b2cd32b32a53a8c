#!/usr/bin/env python3
"""Writes crafted seeds for the stored-chunk check's window into fuzz/corpus:
frames compressed by the zstd command with a 2^20 window and long-distance
matching, whose one match reaches 616 KiB back, with the window descriptor
rewritten to 2^17 (content size in the header) and to 2^18 (no content
size). `zstd -d` refuses both: the match reaches past the history it keeps
for that window. The check, writing straight into the content's room, keeps
the whole frame as history and yields the content, as zstd's decoders that
write to the caller's buffer do. Run by hand (needs the zstd command); the files are
named by their SHA-1, as libFuzzer names its finds.

A seed is the chunk input of depot_fuzz: 0x01 (the chunk reader), a control
byte (0: the body is the stored form, unchanged), a 16-bit parameter (0),
then the body."""

import hashlib
import pathlib
import random
import subprocess
import tempfile

WINDOW_DESCRIPTOR = 5  # after the magic number and the frame header descriptor


def far_repeat():
    """16 KiB of noise, 600 KiB of zeros, the same noise, 500 KiB of zeros:
    over 2^20 in all, so the frame keeps its window descriptor."""
    rng = random.Random(63)
    noise = bytes(rng.getrandbits(8) for _ in range(16 << 10))
    return noise + bytes(600 << 10) + noise + bytes(500 << 10)


def compress(content, with_size):
    args = ["zstd", "-q", "-c", "--no-check", "--long=20", "-3"]
    with tempfile.TemporaryDirectory() as tmp:
        if with_size:
            path = pathlib.Path(tmp) / "content"
            path.write_bytes(content)
            return subprocess.run(args + [str(path)], capture_output=True, check=True).stdout
        # Read from a pipe, the command writes no content size.
        return subprocess.run(args + ["-"], input=content, capture_output=True, check=True).stdout


def with_window(frame, exponent):
    assert frame[4] & 0x20 == 0, "a single-segment frame has no window descriptor"
    assert frame[WINDOW_DESCRIPTOR] == 10 << 3, "not a 2^20 window"
    body = bytearray(frame)
    body[WINDOW_DESCRIPTOR] = (exponent - 10) << 3
    return bytes(body)


def main():
    content = far_repeat()
    seeds = [
        with_window(compress(content, True), 17),
        with_window(compress(content, False), 18),
    ]
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    for body in seeds:
        assert len(body) < 24 << 10, "the repeat is not one match"
        seed = bytes([1, 0, 0, 0]) + body
        (corpus / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
    print(f"{len(seeds)} seeds in {corpus}")


if __name__ == "__main__":
    main()
