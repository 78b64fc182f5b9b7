#!/usr/bin/env python3
"""Makes the fixtures of the page-format plug-ins (PostScript and EPS, XPS and
OpenXPS, AbiWord), with nothing but Python's standard library:

    python3 samples/make_page_samples.py

writes them to tests/data/plugins/{ps,xps,abw}/. The output is the same on
every run.
"""

import gzip
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data", "plugins")


def ps_string(text):
    """Latin-1 text as a PostScript string literal: parentheses and
    backslashes escaped, bytes above ASCII in octal."""
    out = ""
    for byte in text.encode("latin-1"):
        ch = chr(byte)
        if ch in "()\\":
            out += "\\" + ch
        elif byte >= 128:
            out += "\\%03o" % byte
        else:
            out += ch
    return "(" + out + ")"


# Two pages, the page count deferred to the trailer, a date as ctime writes
# it, text painted by show and its variants, and data that is no text.
REPORT_PS = "\n".join([
    "%!PS-Adobe-3.0",
    "%%Title: " + ps_string("Quarterly report (draft)"),
    "%%Creator: make_page_samples",
    "%%CreationDate: Tue Mar  5 14:30:00 2024",
    "%%For: (Ada Lovelace) (Analytical Engines)",
    "%%Pages: (atend)",
    "%%BoundingBox: 0 0 612 792",
    "%%EndComments",
    "%%Page: 1 1",
    "/Times-Roman findfont 12 scalefont setfont",
    "/label (not shown) def",
    "72 720 moveto " + ps_string("Caf\u00e9 menu") + " show",
    "72 700 moveto 1 0 " + ps_string("spaced") + " ashow",
    "72 680 moveto " + ps_string("nested (parens) and \\ backslash") + " show",
    "% (a comment) show",
    "showpage",
    "%%Page: 2 2",
    "72 720 moveto (second page) [6 6 6] xshow",
    "showpage",
    "%%Trailer",
    "%%Pages: 2",
    "%%EOF",
    ""])

# An EPS drawing behind a DOS binary header, a PDF-style date.
DRAWING_PS = "\n".join([
    "%!PS-Adobe-3.0 EPSF-3.0",
    "%%Title: Logo",
    "%%Creator: (make_page_samples)",
    "%%CreationDate: (D:20240305143000Z)",
    "%%BoundingBox: 10 20 130 201",
    "%%EndComments",
    "newpath 10 20 moveto 130 201 lineto stroke",
    "(Logo) show",
    "%%EOF",
    ""]).encode("ascii")
DOS_HEADER = b"\xC5\xD0\xD3\xC6" + struct.pack("<IIIIIIH", 30 + 16, len(DRAWING_PS), 0, 0, 0, 0, 0xFFFF)
DRAWING_EPS = DOS_HEADER + b"\0" * 16 + DRAWING_PS + b"\0\1\2TIFF preview bytes"


def write(folder, name, data):
    os.makedirs(os.path.join(DATA, folder), exist_ok=True)
    with open(os.path.join(DATA, folder, name), "wb") as f:
        f.write(data)


def write_ps():
    write("ps", "report.ps", REPORT_PS.encode("ascii"))
    write("ps", "drawing.eps", DRAWING_EPS)


if __name__ == "__main__":
    write_ps()
