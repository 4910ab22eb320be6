#!/usr/bin/env python3
"""Writes a workbook whose sheets (or shared-string table) repeat one XML
piece until they reach a given size: gigabytes of rows in a file of a few
megabytes, written in well under a second.

The repeated part is deflated once, as a block that starts and ends
independently of the rest (a full flush), and that block is written again and
again; its checksum comes from zlib's crc32_combine. Sizes past 4 GiB get
ZIP64 fields.

    repeated_workbook.py OUT.xlsx [--sheet NAME PIECE BYTES]... [--shared PIECE BYTES]

PIECE is the XML repeated inside <sheetData> (say "<row><c><v>1</v></c></row>")
or inside <sst>; BYTES the size it is repeated up to (suffixes K, M, G: powers
of 1024). The sheets' part names are xl/worksheets/sheetN.xml.
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

_z = ctypes.CDLL(ctypes.util.find_library("z"))
_z.crc32_combine64.restype = ctypes.c_ulong
_z.crc32_combine64.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int64]


def _combine(crc_a, crc_b, len_b):
    return _z.crc32_combine64(crc_a, crc_b, len_b)


def _block(data):
    """Raw deflate of data that needs nothing before it and ends on a byte."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)


class Part:
    """head + piece * count + tail, deflated."""

    def __init__(self, name, head, piece=b"", count=0, tail=b""):
        self.name = name
        per_chunk = max(1, (1 << 20) // max(1, len(piece)))
        chunks, rest = divmod(count, per_chunk)
        chunk = piece * per_chunk
        last = piece * rest + tail
        self.size = len(head) + len(chunk) * chunks + len(last)
        self.crc = zlib.crc32(head)
        # The chunk's checksum repeated by doubling.
        crc_chunk, len_chunk, n = zlib.crc32(chunk), len(chunk), chunks
        while n:
            if n & 1:
                self.crc = _combine(self.crc, crc_chunk, len_chunk)
            crc_chunk = _combine(crc_chunk, crc_chunk, len_chunk)
            len_chunk *= 2
            n >>= 1
        self.crc = _combine(self.crc, zlib.crc32(last), len(last))
        self._head, self._chunk, self._chunks, self._last = _block(head), _block(chunk), chunks, _block(last)
        self.compressed = len(self._head) + len(self._chunk) * chunks + len(self._last) + 2

    def write(self, f):
        f.write(self._head)
        for _ in range(self._chunks):
            f.write(self._chunk)
        f.write(self._last)
        f.write(b"\x03\x00")  # an empty final block


def _size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1].upper() in units:
        return int(float(text[:-1]) * units[text[-1].upper()])
    return int(text)


def _zip64(part):
    return part.size >= 0xFFFFFFFF or part.compressed >= 0xFFFFFFFF


def write_zip(path, parts):
    central = b""
    with open(path, "wb") as f:
        for part in parts:
            offset = f.tell()
            name = part.name.encode()
            big = _zip64(part)
            extra = struct.pack("<HHQQ", 1, 16, part.size, part.compressed) if big else b""
            sizes = (0xFFFFFFFF, 0xFFFFFFFF) if big else (part.compressed, part.size)
            version = 45 if big else 20
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0, 8, 0, 0x21, part.crc, *sizes,
                                len(name), len(extra)) + name + extra)
            part.write(f)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, 0, 8, 0, 0x21, part.crc,
                                   *sizes, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
        start = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(parts), len(parts), len(central), start, 0))


def main(argv):
    out, args = argv[1], argv[2:]
    sheets, shared = [], None
    while args:
        if args[0] == "--sheet":
            sheets.append((args[1], args[2].encode(), _size(args[3])))
            args = args[4:]
        elif args[0] == "--shared":
            shared = (args[1].encode(), _size(args[2]))
            args = args[3:]
        else:
            sys.exit("unknown argument " + args[0])
    workbook = '<workbook xmlns="%s" xmlns:r="%s"><sheets>' % (MAIN, REL)
    rels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    parts = []
    for i, (name, piece, size) in enumerate(sheets, 1):
        workbook += '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (name, i, i)
        rels += '<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (i, REL, i)
        parts.append(Part("xl/worksheets/sheet%d.xml" % i, ('<worksheet xmlns="%s"><sheetData>' % MAIN).encode(),
                          piece, size // len(piece), b"</sheetData></worksheet>"))
    parts.insert(0, Part("xl/_rels/workbook.xml.rels", (rels + "</Relationships>").encode()))
    parts.insert(0, Part("xl/workbook.xml", (workbook + "</sheets></workbook>").encode()))
    if shared:
        piece, size = shared
        parts.append(Part("xl/sharedStrings.xml", ('<sst xmlns="%s">' % MAIN).encode(), piece, size // len(piece),
                          b"</sst>"))
    write_zip(out, parts)


if __name__ == "__main__":
    main(sys.argv)
