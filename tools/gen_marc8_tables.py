#!/usr/bin/env python3
"""Builds the EACC and extended-Latin code tables from YAZ's MARC-8 decoder.

Every three-byte EACC code (each byte 0x21..0x7E) is wrapped in its own escape
run and the whole set is decoded by one yaz-iconv call; codes that the decoder
does not know come out empty and are left out. Output lines:

  eacc.txt   "213021 4E00"  (EACC code, a space, the Unicode code point)
  latin.txt  "A1 0141"      (extended-Latin byte, a space, the code point)

Only rows whose character is one code point of the basic plane are kept, since
the line form has four hex digits. Rows are in ascending EACC order, so a
lookup by Unicode that takes the first matching row takes the lowest code.

Usage: gen_marc8_tables.py <output folder>
"""
import subprocess
import sys
from pathlib import Path

SEP = b"|"
ESC = b"\x1b"

# The extended-Latin bytes of MARC-8: controls, letters and signs, combining marks.
LATIN_BYTES = [0x88, 0x89, 0x8D, 0x8E]
LATIN_BYTES += [b for b in range(0xA1, 0xC7) if b not in (0xAF, 0xBB, 0xBE, 0xBF)]
LATIN_BYTES += list(range(0xE0, 0xFC)) + [0xFE]

# The second halves of the double marks (ligature, double tilde): the decoder
# folds each pair into one double mark and gives nothing for a lone second
# half, so these two rows take the code points of the published mapping.
SECOND_HALVES = {0xEC: 0xFE21, 0xFB: 0xFE23}


def marc8_decode(data: bytes) -> str:
    out = subprocess.run(["yaz-iconv", "-f", "marc8", "-t", "utf8"], input=data,
                         stdout=subprocess.PIPE, check=True).stdout
    return out.decode("utf-8")


def eacc_rows():
    codes = [(a, b, c) for a in range(0x21, 0x7F) for b in range(0x21, 0x7F)
             for c in range(0x21, 0x7F)]
    batch = b"".join(ESC + b"$1" + bytes(code) + ESC + b"(B" + SEP for code in codes)
    pieces = marc8_decode(batch).split(SEP.decode())
    if len(pieces) != len(codes) + 1:
        raise SystemExit(f"unexpected decoder output: {len(pieces)} pieces")
    for code, text in zip(codes, pieces):
        if len(text) == 1 and ord(text) <= 0xFFFF:
            yield "%02X%02X%02X %04X" % (*code, ord(text))


def latin_rows():
    # A combining mark comes out after the base letter that follows it, so each
    # byte is followed by a space; the mark is whatever is not that space.
    batch = b"".join(bytes([b]) + b" " + SEP for b in LATIN_BYTES)
    pieces = marc8_decode(batch).split(SEP.decode())
    for byte, text in zip(LATIN_BYTES, pieces):
        chars = [ch for ch in text if ch != " "]
        if not chars and byte in SECOND_HALVES:
            chars = [chr(SECOND_HALVES[byte])]
        if len(chars) != 1:
            raise SystemExit(f"byte {byte:02X} decodes to {text!r}")
        yield "%02X %04X" % (byte, ord(chars[0]))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rows = list(eacc_rows())
    (out / "eacc.txt").write_bytes(("\r\n".join(rows) + "\r\n").encode("ascii"))
    latin = list(latin_rows())
    (out / "latin.txt").write_bytes(("\r\n".join(latin) + "\r\n").encode("ascii"))
    print(f"{len(rows)} EACC rows, {len(latin)} extended-Latin rows")


if __name__ == "__main__":
    main()
