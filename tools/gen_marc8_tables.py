#!/usr/bin/env python3
"""Builds the EACC and extended-Latin code tables from YAZ's MARC-8 decoder.

Every three-byte EACC code (each byte 0x21..0x7E) is wrapped in its own escape
run and decoded on its own through YAZ's converter (libyaz, yaz_iconv), so
that no code depends on its neighbours or on a tool's buffering; codes that
the decoder does not know come out empty and are left out. Output lines:

  eacc.txt   "213021 4E00"  (EACC code, a space, the Unicode code point)
  latin.txt  "A1 0141"      (extended-Latin byte, a space, the code point)

Only rows whose character is one code point of the basic plane are kept, since
the line form has four hex digits. Rows are in ascending EACC order, so a
lookup by Unicode that takes the first matching row takes the lowest code.

Usage: gen_marc8_tables.py <output folder>
"""
import ctypes
import ctypes.util
import sys
from pathlib import Path

ESC = b"\x1b"

# The extended-Latin bytes of MARC-8: controls, letters and signs, combining marks.
LATIN_BYTES = [0x88, 0x89, 0x8D, 0x8E]
LATIN_BYTES += [b for b in range(0xA1, 0xC7) if b not in (0xAF, 0xBB, 0xBE, 0xBF)]
LATIN_BYTES += list(range(0xE0, 0xFC)) + [0xFE]

# The second halves of the double marks (ligature, double tilde): the decoder
# folds each pair into one double mark and gives nothing for a lone second
# half, so these two rows take the code points of the published mapping.
SECOND_HALVES = {0xEC: 0xFE21, 0xFB: 0xFE23}


class YazIconv:
    """MARC-8 to UTF-8 through libyaz's yaz_iconv."""

    def __init__(self):
        name = ctypes.util.find_library("yaz") or "libyaz.so.5"
        self.lib = ctypes.CDLL(name)
        self.lib.yaz_iconv_open.restype = ctypes.c_void_p
        self.lib.yaz_iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.lib.yaz_iconv.restype = ctypes.c_size_t
        self.lib.yaz_iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        self.lib.yaz_iconv_close.argtypes = [ctypes.c_void_p]
        self.out = ctypes.create_string_buffer(256)

    def decode(self, data: bytes) -> str:
        cd = self.lib.yaz_iconv_open(b"UTF-8", b"MARC8")
        if not cd:
            raise SystemExit("yaz_iconv_open failed")
        src = ctypes.create_string_buffer(data, len(data))
        inp = ctypes.c_char_p(ctypes.addressof(src))
        inleft = ctypes.c_size_t(len(data))
        outp = ctypes.c_char_p(ctypes.addressof(self.out))
        outleft = ctypes.c_size_t(len(self.out))
        self.lib.yaz_iconv(cd, ctypes.byref(inp), ctypes.byref(inleft),
                           ctypes.byref(outp), ctypes.byref(outleft))
        self.lib.yaz_iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        self.lib.yaz_iconv_close(cd)
        used = len(self.out) - outleft.value
        return self.out.raw[:used].decode("utf-8")


def eacc_rows():
    yaz = YazIconv()
    for a in range(0x21, 0x7F):
        for b in range(0x21, 0x7F):
            for c in range(0x21, 0x7F):
                text = yaz.decode(ESC + b"$1" + bytes((a, b, c)) + ESC + b"(B")
                if len(text) == 1 and ord(text) <= 0xFFFF:
                    yield "%02X%02X%02X %04X" % (a, b, c, ord(text))


def latin_rows():
    # A combining mark comes out after the base letter that follows it, so each
    # byte is followed by a space; the mark is whatever is not that space.
    yaz = YazIconv()
    for byte in LATIN_BYTES:
        text = yaz.decode(bytes([byte]) + b" ")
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
