#!/usr/bin/env python3
"""Writes the record template Bin/cnmarc.xml and the grid column layout
Bin/Title.xml into resources/Bin/.

The template holds raw control characters (U+001F between the column names of
one leaf, U+0011 for a blank indicator), so it is generated rather than edited
by hand. Run from anywhere; the output is committed:

    python3 tools/gen_core_resources.py
"""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "Bin"

SEP = "\x1f"    # between the column names that fill one leaf
BLANK = "\x11"  # a blank in an indicator, in record-text form

# (tag, indicators, [(subfield code, [column names])]) in tag order. Column
# names are plain words (no blanks, no & < > " '): they become the order
# table's column names. iStatus (960$v) and iBookCount (960$n) are the status
# and quantity columns the workbench writes by name.
FIELDS = [
    ("001", None, "RecordId"),
    ("010", BLANK + BLANK, [("a", ["ISBN"]), ("b", ["Binding"]), ("d", ["Price"])]),
    ("200", "1" + BLANK, [("a", ["Title"]), ("e", ["OtherTitle"]), ("f", ["Author"]),
                          ("g", ["OtherAuthor"]), ("h", ["PartNumber"]), ("i", ["PartName"])]),
    ("205", BLANK + BLANK, [("a", ["Edition"])]),
    ("210", BLANK + BLANK, [("a", ["PubPlace"]), ("c", ["Publisher"]), ("d", ["PubDate"])]),
    ("215", BLANK + BLANK, [("a", ["Pages"]), ("c", ["Illustrations"]), ("d", ["Size"])]),
    ("225", "2" + BLANK, [("a", ["Series"]), ("v", ["SeriesNumber"])]),
    ("330", BLANK + BLANK, [("a", ["Summary"])]),
    ("606", "0" + BLANK, [("a", ["Subject"])]),
    ("690", BLANK + BLANK, [("a", ["ClassNo"]), ("v", ["ClassEdition"])]),
    ("701", BLANK + "0", [("a", ["PersonalName"]), ("4", ["Role"])]),
    ("960", BLANK + BLANK, [("a", ["Supplier"]), ("b", ["BatchNo"]), ("n", ["iBookCount"]),
                            ("v", ["iStatus"]), ("z", ["Remark"])]),
]

# Grid columns: caption, value, width, alignment, data type, gather, format.
COLUMNS = [
    ("序号", "%Order%", 50, "center", "integer", "false", "0"),
    ("题名", "200$a", 260, "left", "string", "false", ""),
    ("责任者", "200$f", 140, "left", "string", "false", ""),
    ("ISBN", "010$a", 130, "left", "string", "false", ""),
    ("定价", "010$d", 80, "right", "price", "false", "0.00"),
    ("订购数", "960$n", 60, "right", "integer", "true", "0"),
    ("状态", "960$v", 80, "center", "string", "false", ""),
    ("出版社", "210$c", 150, "left", "string", "false", ""),
    ("出版地", "210$a", 80, "left", "string", "false", ""),
    ("出版日期", "210$d", 80, "center", "string", "false", ""),
    ("版次", "205$a", 60, "left", "string", "false", ""),
    ("页数", "215$a", 60, "right", "string", "false", ""),
    ("丛书", "225$a", 150, "left", "string", "false", ""),
    ("分类号", "690$a", 80, "left", "string", "false", ""),
    ("装订", "010$b", 60, "center", "string", "false", ""),
]


def template_text():
    lines = ["<marc>"]
    for tag, indicator, content in FIELDS:
        if isinstance(content, str):
            lines.append('  <field name="%s">%s</field>' % (tag, content))
            continue
        attrs = ' name="%s"' % tag
        if indicator:
            attrs += ' indicator="%s"' % indicator
        lines.append("  <field%s>" % attrs)
        for code, names in content:
            lines.append('    <sf name="%s">%s</sf>' % (code, SEP.join(names)))
        lines.append("  </field>")
    lines.append("</marc>")
    return "\r\n".join(lines) + "\r\n"


def title_text():
    lines = ['<?xml version="1.0" encoding="GBK"?>', "<Columns>"]
    for alias, fields, width, alignment, datatype, gather, fmt in COLUMNS:
        lines.append(
            '  <Column alias="%s" fields="%s" width="%d" alignment="%s" datatype="%s" '
            'gather="%s" format="%s"/>' % (alias, fields, width, alignment, datatype, gather, fmt))
    lines.append("</Columns>")
    return "\r\n".join(lines) + "\r\n"


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    # The client reads the template as UTF-16LE when it begins with FF FE.
    (OUT / "cnmarc.xml").write_bytes(b"\xff\xfe" + template_text().encode("utf-16-le"))
    # Title.xml is always read as 8-bit text in the system code page.
    (OUT / "Title.xml").write_bytes(title_text().encode("gbk"))


if __name__ == "__main__":
    main()
