#!/usr/bin/env python3
"""Writes a large workbook and a large Word document for the Office text
benchmark: big.xlsx (about 50 MiB: twelve sheets of about 18 MiB of XML each,
and a table of shared strings) and big.docx (about 20 MiB: about 30 MiB of
paragraph and table XML, and a picture stored beside it)."""
import os
import random
import sys
import zipfile

out = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(out, exist_ok=True)
rng = random.Random(1)
WORDS = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11))) for _ in range(20000)]

def col(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s

def workbook(path, sheet_xml_mib=18, sheets=12, shared=200000):
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    sst = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst %s count="%d" uniqueCount="%d">' % (ns, shared, shared)]
    for _ in range(shared):
        sst.append("<si><t>%s</t></si>" % " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6))))
    sst.append("</sst>")
    bodies = []
    for variant in range(3):
        parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet %s><sheetData>' % ns]
        size, row = 0, 0
        while size < sheet_xml_mib << 20:
            row += 1
            cells = []
            for c in range(8):
                ref = "%s%d" % (col(c), row)
                if c % 3 == 0:
                    cells.append('<c r="%s" s="1" t="s"><v>%d</v></c>' % (ref, rng.randrange(shared)))
                else:
                    cells.append('<c r="%s" s="2"><v>%.6f</v></c>' % (ref, rng.uniform(-1e6, 1e6)))
            line = '<row r="%d" spans="1:8">%s</row>' % (row, "".join(cells))
            parts.append(line)
            size += len(line)
        parts.append("</sheetData></worksheet>")
        bodies.append("".join(parts))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        sheet_list = "".join('<sheet name="Sheet%d" sheetId="%d" r:id="rId%d"/>' % (i + 1, i + 1, i + 1) for i in range(sheets))
        z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook %s><sheets>%s</sheets></workbook>' % (ns, sheet_list))
        rels = "".join('<Relationship Id="rId%d" Type="worksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, i + 1) for i in range(sheets))
        z.writestr("xl/_rels/workbook.xml.rels", "<Relationships>%s</Relationships>" % rels)
        z.writestr("xl/sharedStrings.xml", "".join(sst))
        for i in range(sheets):
            z.writestr("xl/worksheets/sheet%d.xml" % (i + 1), bodies[i % 3])

def document(path, xml_mib=30, picture_mib=12):
    ns = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document %s><w:body>' % ns]
    size = 0
    n = 0
    while size < xml_mib << 20:
        n += 1
        if n % 40 == 0:
            rows = "".join("<w:tr>%s</w:tr>" % "".join("<w:tc><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:tc>" % rng.choice(WORDS) for _ in range(4)) for _ in range(5))
            chunk = "<w:tbl>%s</w:tbl>" % rows
        else:
            style = '<w:pPr><w:pStyle w:val="Heading2"/></w:pPr>' if n % 25 == 0 else '<w:pPr><w:pStyle w:val="Normal"/></w:pPr>'
            runs = "".join('<w:r><w:rPr><w:b w:val="%d"/></w:rPr><w:t xml:space="preserve">%s </w:t></w:r>' % (rng.randint(0, 1), " ".join(rng.choice(WORDS) for _ in range(8))) for _ in range(4))
            chunk = "<w:p>%s%s</w:p>" % (style, runs)
        parts.append(chunk)
        size += len(chunk)
    parts.append("</w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("word/document.xml", "".join(parts))
        z.writestr(zipfile.ZipInfo("word/media/image1.png"), os.urandom(picture_mib << 20), compress_type=zipfile.ZIP_STORED)

workbook(os.path.join(out, "big.xlsx"))
document(os.path.join(out, "big.docx"))
for name in ("big.xlsx", "big.docx"):
    print("%s: %.1f MiB" % (name, os.path.getsize(os.path.join(out, name)) / (1 << 20)))
