#!/usr/bin/env python3
"""Writes the pinyin table of the MARC toolkit from the Unihan database.

    tools/gen_pinyin_table.py [Unihan_Readings.txt.bz2] > resources/tables/pinyin.txt

One line per character U+4E00..U+9FA5 in GBK code order: the character's two
GBK bytes, five spaces and its readings without tones, separated by ";",
lines ended by CR LF, the whole file in GBK. The readings are those in use
today: kMandarin first, then the other readings of kHanyuPinlu (most frequent
first), kXHC1983 and kTGHZ2013. The archaic readings that only kHanyuPinyin
lists are left out; it is used only for a character that has no other
reading. A reading with u-umlaut is written three ways: "lv", "lu^" and "lü".
A few rows are set as they have always been written.
"""
import bz2
import re
import sys
import unicodedata

FIRST, LAST = 0x4E00, 0x9FA5

# Rows kept exactly as written (character: text after the five spaces).
FIXED = {
    "丂": "kao;yu",
    "长": "Chang    Zhang",
    "单": "Dan    Shan    Chan",
    "蔞": "ju;liu;lou;lv;lu^;lü",
    "龥": "yue",
    "吕": "lv;Lu^;lü",
    # Old one-character names of metric units, read as two syllables; the
    # Unihan database gives them no reading.
    "兙": "shike",
    "兡": "baike",
    "嗧": "jialun",
    "瓧": "shiwa",
    "瓰": "fenwa",
    "瓱": "maowa",
    "瓼": "baiwa",
    "甅": "liwa",
}
# 桛 and 烪 have no reading in use: their lines stay empty and the conversion
# copies them unchanged.


def toneless(reading):
    out = []
    for ch in unicodedata.normalize("NFD", reading.strip().lower()):
        if ch == "\u0308":  # the umlaut stays: u + diaeresis
            out.append(ch)
        elif unicodedata.category(ch) != "Mn":
            out.append(ch)
    return unicodedata.normalize("NFC", "".join(out))


def spellings(reading):
    if "ü" not in reading:
        return [reading]
    return [reading.replace("ü", "v"), reading.replace("ü", "u^"), reading]


def parse(path):
    fields = {}
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, key, value = line.rstrip("\n").split("\t", 2)
            code = int(cp[2:], 16)
            if FIRST <= code <= LAST:
                fields.setdefault(code, {})[key] = value
    return fields


def readings_of(f):
    found = []
    found += f.get("kMandarin", "").split()
    pinlu = re.findall(r"([^\s(]+)\((\d+)\)", f.get("kHanyuPinlu", ""))
    found += [r for r, _ in sorted(pinlu, key=lambda p: -int(p[1]))]
    for key in ("kXHC1983", "kTGHZ2013"):
        for item in f.get(key, "").split():
            found += item.split(":", 1)[1].split(",")
    if not found:
        for item in f.get("kHanyuPinyin", "").split():
            found += item.split(":", 1)[1].split(",")
    out = []
    for r in found:
        for s in spellings(toneless(r)):
            if s and s not in out:
                out.append(s)
    return out


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/Unihan_Readings.txt.bz2"
    fields = parse(path)
    rows = []
    for code in range(FIRST, LAST + 1):
        ch = chr(code)
        text = FIXED.get(ch)
        if text is None:
            text = ";".join(readings_of(fields.get(code, {})))
        rows.append((ch.encode("gbk"), text))
    rows.sort(key=lambda r: r[0])
    out = sys.stdout.buffer
    for gbk, text in rows:
        out.write(gbk + b"     " + text.encode("gbk") + b"\r\n")


if __name__ == "__main__":
    main()
