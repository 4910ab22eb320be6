#!/usr/bin/env python3
"""Writes the seeds of the file-table reader fuzz targets:
fuzz/corpus/csv_reader/* and fuzz/corpus/xlsx_reader/*. Run from the project
root; the output is the same on every run."""
import io
import os
import zipfile

M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P = "http://schemas.openxmlformats.org/package/2006/relationships"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def csv_seeds(d):
    write(d + "quotes.csv",
          b'id,"na""me",note\n1,"a, b","line\nbreak"\n2,mid"dle,x"y\n\n   \n"unterminated,\n')
    write(d + "bom_crlf.csv",
          b'\xef\xbb\xbfid;name;city\r\n1;M\xc3\xbcnchen;"x;y"\r\n\r\n2;\xe4\xb8\xad\xe6\x96\x87;\r\n')
    write(d + "utf16le.csv", "\ufeffa\tb\tc\r\n1\t\"2\t3\"\t\u00e9\r\n".encode("utf-16-le"))
    write(d + "utf32be.csv", b"\x00\x00\xfe\xff" + "a,b\n1,2\n".encode("utf-32-be"))
    write(d + "invalid_utf8.csv", b'a,\xe2\x82A,\xf0\x80,\xed\xa0\x80\r\n\xc0\x80,"\xff",z')
    write(d + "cr_only.csv", b"name,value\ralpha,1\rbeta,2\r")


def package(entries, method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, text in entries:
            # A fixed date keeps the bytes the same on every run.
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), text, compress_type=method)
    return buffer.getvalue()


def xlsx_seeds(d):
    wb = (f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{M}" xmlns:r="{R}"><sheets>'
          '<sheet name="Data" sheetId="1" r:id="rId1"/>'
          '<sheet name="Hidden" sheetId="2" state="hidden" r:id="rId2"/>'
          '<sheet name="Gone" sheetId="3" r:id="rId3"/></sheets></workbook>')
    rels = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{P}">'
            f'<Relationship Id="rId1" Type="{R}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{R}/worksheet" Target="/xl/worksheets/sheet2.xml"/>'
            f'<Relationship Id="rId3" Type="{R}/worksheet" Target="worksheets/missing.xml"/>'
            '</Relationships>')
    sst = (f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{M}" count="3"><si><t>name</t></si>'
           '<si><r><t>rich </t></r><r><t xml:space="preserve"> text</t></r></si>'
           '<si><t>\u6f22</t><rPh sb="0" eb="1"><t>\u304b\u3093</t></rPh></si></sst>')
    s1 = (f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{M}"><sheetData>'
          '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>'
          '<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3"><v>45351</v></c>'
          '<c r="E3" t="inlineStr"><is><t>inline &amp; text</t></is></c></row>'
          '<row><c t="str"><f>A1</f><v>name</v></c><c t="e"><v>#DIV/0!</v></c><c t="s"><v>99</v></c></row>'
          '</sheetData></worksheet>')
    s2 = (f'<?xml version="1.0" encoding="UTF-8"?><x:worksheet xmlns:x="{M}"><x:sheetData>'
          '<x:row r="2"><x:c r="B2"><x:v>-1.5e-07</x:v></x:c></x:row>'
          '<x:row r="1"><x:c r="A1" t="s"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>')
    full = [("[Content_Types].xml", "<Types/>"), ("xl/workbook.xml", wb), ("xl/_rels/workbook.xml.rels", rels),
            ("xl/sharedStrings.xml", sst), ("xl/worksheets/sheet1.xml", s1), ("xl/worksheets/sheet2.xml", s2)]
    write(d + "package.bin", b"\x00" + package(full, zipfile.ZIP_DEFLATED))
    write(d + "package_stored.bin", b"\x00" + package(full[1:3] + full[4:5], zipfile.ZIP_STORED))
    write(d + "parts.bin", b"\x01" + b"\x00".join(x.encode() for x in (wb, rels, sst, s1)))
    write(d + "parts_prefixed.bin", b"\x01" + b"\x00".join(x.encode() for x in (wb, rels, sst, s2)))


if __name__ == "__main__":
    csv_seeds("fuzz/corpus/csv_reader/")
    xlsx_seeds("fuzz/corpus/xlsx_reader/")
