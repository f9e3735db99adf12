#!/usr/bin/env python3
"""Writes the pinyin table of the MARC toolkit from the Unihan database.

    tools/gen_pinyin_table.py [Unihan folder] > resources/tables/pinyin.txt

The Unihan files (Unihan_Readings.txt.bz2 and Unihan_Variants.txt.bz2) come
from Debian's unicode-data package, /usr/share/unicode by default.

One line per character U+4E00..U+9FA5 in GBK code order: the character's two
GBK bytes, five spaces and its readings without tones, separated by ";",
lines ended by CR LF, the whole file in GBK. A reading with u-umlaut is
written three ways: "lv", "lu^" and "lü". A few rows are set as they have
always been written.

Which readings. Those in use today on the mainland: every reading of
kXHC1983 and kTGHZ2013 (the mainland dictionaries), of kHanyuPinlu (a
frequency count of modern texts) and of kMandarin. A reading that only
kMandarin gives, as its second value, for a character the mainland
dictionaries hold is Taiwan's alone and is left out (堤 ti, 剖 po). The
archaic readings that only kHanyuPinyin lists are left out; it is used only
for a character that has no other reading.

Their order. The first reading is what the conversion writes when nothing
decides, so it is the one a reader of simplified Chinese meets in titles and
names. The rules, each one above those after it:
1. A character of the mainland's standard set (one kTGHZ2013 holds) puts
   that dictionary's readings first: 著 is zhu and zhuo there; its zhe and
   zhao are those of 着. A traditional form is read as its simplified form
   is (長 as 长: chang, then zhang).
2. A reading that kHanyuPinlu counts at least five times as often as every
   other reading of the character comes first (的 de, 行 xing, 朝 chao).
3. A reading in the neutral tone, the tone of particles and suffixes, does
   not come first otherwise: 地 is di, then de.
4. A few characters whose common reading in titles and names the counts
   of spoken text and Taiwan's usage miss are set by hand (FIRST_READING
   below: 似 si, 拓 tuo, 俟 si).
5. Otherwise kMandarin's order, then kHanyuPinlu's count, then the order of
   the dictionaries.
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
    # Old one-character names of metric units, read as the two syllables of
    # the compound they stand for.
    "兙": "shike",
    "兛": "qianke",
    "瓩": "qianwa",
    "粁": "qianmi",
    "兡": "baike",
    "嗧": "jialun",
    "瓧": "shiwa",
    "瓰": "fenwa",
    "瓱": "maowa",
    "瓼": "baiwa",
    "甅": "liwa",
}
# First readings set by hand: the reading of the character in written titles
# and names where the data above favours another (spoken use or Taiwan's).
FIRST_READING = {
    "似": "si",  # 相似, 类似; shi only in the colloquial 似的
    "拓": "tuo",  # 开拓, 拓展; ta is the rubbing of an inscription
    "俟": "si",  # qi only in the surname 万俟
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


def parse(folder):
    fields = {}
    for name in ("Unihan_Readings.txt.bz2", "Unihan_Variants.txt.bz2"):
        with bz2.open(f"{folder}/{name}", "rt", encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                cp, key, value = line.rstrip("\n").split("\t", 2)
                fields.setdefault(int(cp[2:], 16), {})[key] = value
    return fields


def dictionary(f, key):
    """(reading, own entry) pairs of a dictionary field, in its order."""
    out = []
    for item in f.get(key, "").split():
        location, readings = item.split(":", 1)
        # kXHC1983 marks with a last digit 1 an entry where the character
        # stands as the traditional form of another character.
        own = not (key == "kXHC1983" and location.endswith("1"))
        out += [(r, own) for r in readings.split(",")]
    return out


def readings_of(fields, code, rows=None):
    f = fields.get(code, {})
    mandarin = [toneless(r) for r in f.get("kMandarin", "").split()]
    pinlu = {}
    for r, count in re.findall(r"([^\s(]+)\((\d+)\)", f.get("kHanyuPinlu", "")):
        pinlu[toneless(r)] = pinlu.get(toneless(r), 0) + int(count)
    listed = dictionary(f, "kXHC1983") + dictionary(f, "kTGHZ2013")
    mainland = {toneless(r) for r, _ in listed}
    standard = [toneless(r) for r, _ in dictionary(f, "kTGHZ2013")]
    # A reading in the neutral tone is written without a tone mark, and never
    # with one.
    spelled = f.get("kMandarin", "").split()
    spelled += re.findall(r"([^\s(]+)\(", f.get("kHanyuPinlu", ""))
    spelled += [r for r, _ in listed]
    toned = {toneless(r) for r in spelled if toneless(r) != r.lower()}
    neutral = {toneless(r) for r in spelled} - toned

    found = []
    for r in mandarin + sorted(pinlu, key=lambda r: -pinlu[r]) + [toneless(r) for r, _ in listed]:
        if r and r not in found:
            found.append(r)
    if len(mandarin) > 1 and mainland and mandarin[1] not in mainland and mandarin[1] not in pinlu:
        found.remove(mandarin[1])
    if not found:
        for r in dictionary(f, "kHanyuPinyin"):
            if toneless(r[0]) not in found:
                found.append(toneless(r[0]))

    # Rules 5 back to 1: each sort keeps the order of what it does not decide.
    def first(r):
        return 0 if r == FIRST_READING.get(chr(code)) else 1

    counted = sorted(found, key=lambda r: -pinlu.get(r, 0))
    decisive = None
    if counted and pinlu.get(counted[0], 0) > 0:
        if all(pinlu[counted[0]] >= 5 * pinlu.get(r, 0) for r in counted[1:]):
            decisive = counted[0]
    found.sort(key=first)
    found.sort(key=lambda r: 1 if r in neutral and r != decisive else 0)
    found.sort(key=lambda r: 0 if r == decisive else 1)
    if standard:
        found.sort(key=lambda r: 0 if r in standard else 1)
    elif rows is not None:
        for variant in f.get("kSimplifiedVariant", "").split():
            simple = rows.get(int(variant[2:], 16))
            if simple and int(variant[2:], 16) != code:
                order = [r.lower() for r in re.split(r"[; ]+", simple) if r]
                found.sort(key=lambda r: order.index(r) if r in order else len(order))
                break

    out = []
    for r in found:
        for s in spellings(r):
            if s not in out:
                out.append(s)
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    fields = parse(folder)
    texts = {}
    for code in range(FIRST, LAST + 1):
        texts[code] = FIXED.get(chr(code)) or ";".join(readings_of(fields, code))
    # Traditional forms follow the rows of their simplified forms.
    rows = []
    for code in range(FIRST, LAST + 1):
        text = FIXED.get(chr(code)) or ";".join(readings_of(fields, code, texts))
        rows.append((chr(code).encode("gbk"), text))
    rows.sort(key=lambda r: r[0])
    out = sys.stdout.buffer
    for gbk, text in rows:
        out.write(gbk + b"     " + text.encode("gbk") + b"\r\n")


if __name__ == "__main__":
    main()
