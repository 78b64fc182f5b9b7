#!/usr/bin/env python3
"""Makes the fixtures of the page-format plug-ins (PostScript and EPS, XPS and
OpenXPS, AbiWord), with nothing but Python's standard library:

    python3 samples/make_page_samples.py

writes them to tests/data/plugins/{ps,xps,abw}/. The output is the same on
every run.
"""

import gzip
import io
import os
import struct
import zipfile
from xml.sax.saxutils import escape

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


XPS_NS = "http://schemas.microsoft.com/xps/2005/06"
OXPS_NS = "http://schemas.openxps.org/oxps/v1.0"
CORE = ("<?xml version='1.0' encoding='UTF-8'?>"
        "<cp:coreProperties xmlns:cp='http://schemas.openxmlformats.org/package/2006/metadata/core-properties'"
        " xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:dcterms='http://purl.org/dc/terms/'"
        " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>"
        "<dc:title>%s</dc:title><dc:creator>%s</dc:creator><dc:subject>Fixed pages</dc:subject>"
        "<cp:keywords>xps, pages</cp:keywords>"
        "<dcterms:created xsi:type='dcterms:W3CDTF'>2024-03-05T14:30:00Z</dcterms:created>"
        "</cp:coreProperties>")


def glyphs(text):
    escaped = text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
    if escaped.startswith("{"):
        escaped = "{}" + escaped
    return '<Glyphs OriginX="10" OriginY="20" FontRenderingEmSize="12" UnicodeString="%s"/>' % escaped


def xps_package(ns, relationship_ns, title, author, pages):
    """An XPS package: the fixed document sequence, one document, its pages
    (each a list of glyph runs, one inside a canvas), the core properties."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, text):
            info = zipfile.ZipInfo(name, (2024, 3, 5, 14, 30, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode("utf-8"))
        add("[Content_Types].xml",
            "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
            "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
            "<Default Extension='fpage' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/></Types>")
        add("_rels/.rels",
            "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
            "<Relationship Id='R1' Type='%s/fixedrepresentation' Target='/FixedDocumentSequence.fdseq'/>"
            "<Relationship Id='R2' Type='http://schemas.openxmlformats.org/package/2006/relationships/"
            "metadata/core-properties' Target='docProps/core.xml'/></Relationships>" % relationship_ns)
        add("FixedDocumentSequence.fdseq",
            "<FixedDocumentSequence xmlns='%s'><DocumentReference Source='Documents/1/FixedDocument.fdoc'/>"
            "</FixedDocumentSequence>" % ns)
        add("Documents/1/FixedDocument.fdoc",
            "<FixedDocument xmlns='%s'>" % ns +
            "".join("<PageContent Source='Pages/%d.fpage'/>" % (i + 1) for i in range(len(pages))) +
            "</FixedDocument>")
        for i, runs in enumerate(pages):
            inner = "".join(glyphs(run) for run in runs[:-1])
            add("Documents/1/Pages/%d.fpage" % (i + 1),
                "<FixedPage xmlns='%s' Width='816' Height='1056' xml:lang='en-US'>%s<Canvas>%s</Canvas></FixedPage>"
                % (ns, inner, glyphs(runs[-1])))
        add("docProps/core.xml", CORE % (title, author))
    return out.getvalue()


def write_xps():
    write("xps", "manual.xps", xps_package(
        XPS_NS, XPS_NS, "Printer manual", "Ada Lovelace",
        [["Chapter one", "Café & crème"], ["{braced} run", "日本語"], ["Last page"]]))
    write("xps", "leaflet.oxps", xps_package(
        OXPS_NS, OXPS_NS, "Листовка", "Ivan", [["Open pages"]]))


ABW_PROLOG = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<!DOCTYPE abiword PUBLIC "-//ABISOURCE//DTD AWML 1.0 Strict//EN" '
              '"http://www.abisource.com/awml.dtd">\n')
ABW_ROOT = ('<abiword template="%s" xmlns="http://www.abisource.com/awml.dtd" '
            'xmlns:awml="http://www.abisource.com/awml.dtd" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0.5" fileformat="1.1" '
            'xml:space="preserve" props="dom-dir:ltr; lang:en-US">\n'
            '<!-- This file is an AbiWord document. -->\n')


def abw_metadata(entries):
    """The metadata block; dates as ctime() writes them, newline and all."""
    return "<metadata>\n" + "".join(
        '<m key="%s">%s</m>\n' % (key, escape(value)) for key, value in entries) + "</metadata>\n"


def abw_document(template, entries, body):
    return (ABW_PROLOG + ABW_ROOT % template + abw_metadata(entries) + body + "</abiword>\n").encode("utf-8")


# Every field AbiWord's properties dialog writes; a body with runs, a link,
# breaks, a table, a header section, and what is no text of the document: a
# footnote, an annotation, a computed field, words the spelling checker was
# told to ignore, revisions' comments, embedded image data.
REPORT_ABW_METADATA = [
    ("abiword.date_last_changed", "Tue Mar  5 15:45:10 2024\n"),
    ("abiword.generator", "AbiWord"),
    ("abiword.keywords", "quarterly, storage, Speicher"),
    ("dc.contributor", "Grace Hopper"),
    ("dc.coverage", "Europe"),
    ("dc.creator", "Ada Lovelace"),
    ("dc.date", "Tue Mar  5 14:30:00 2024\n"),
    ("dc.description", "Figures for the board & the auditors"),
    ("dc.format", "application/x-abiword"),
    ("dc.language", "de-DE"),
    ("dc.publisher", "Analytical Engines Ltd"),
    ("dc.rights", "© 2024 Analytical Engines"),
    ("dc.subject", "Storage use per quarter"),
    ("dc.title", "Quartalsbericht – Übersicht"),
]
REPORT_ABW_BODY = "\n".join([
    '<history version="3" edit-time="600" last-saved="1709653510" uid="0">',
    '<version id="3" started="1709649000" uid="1" auto="0"/>',
    '</history>',
    '<styles><s type="P" name="Normal" props="font-size:12pt"/></styles>',
    '<pagesize pagetype="A4" orientation="portrait" width="210.000000" height="297.000000" units="mm"/>',
    '<section props="page-margin-top:1in" header="1">',
    '<p style="Heading 1"><c props="font-weight:bold">Speicher</c>nutzung im dritten Quartal</p>',
    '<p style="Normal">Use grew by <c props="font-style:italic">twelve</c> percent'
    '<foot footnote-id="1"><p><field type="footnote_anchor"/>Measured on the first day.</p></foot>'
    ' this quarter.<br/>See <a xlink:href="https://example.org/">the dashboard</a>.</p>',
    '<p style="Normal"><ann annotation-id="1"><p>Check these numbers.</p></ann>Page '
    '<field type="page_number"/> of the report &amp; its annex.</p>',
    '<table props="table-column-props:1in/1in/">',
    '<cell props="left-attach:0; right-attach:1; top-attach:0; bot-attach:1"><p>Volume</p></cell>',
    '<cell props="left-attach:1; right-attach:2; top-attach:0; bot-attach:1"><p>Tebibytes</p></cell>',
    '</table>',
    '<p style="Normal">日本語のテキスト</p>',
    '</section>',
    '<section id="1" type="header"><p>Confidential header</p></section>',
    '<ignoredwords><iw>Speichr</iw></ignoredwords>',
    '<revisions><r id="1" time-started="1709649000" version="1">Rewrote the table</r></revisions>',
    '<data><d name="image1" mime-type="image/png" base64="yes">iVBORw0KGgoAAAANSUhEUgAAAAE=</d></data>',
    ''])

LETTER_AWT_METADATA = [
    ("dc.format", "application/x-abiword"),
    ("abiword.generator", "AbiWord"),
    ("dc.title", "Letter"),
]
LETTER_AWT_BODY = "\n".join([
    '<section>',
    '<p style="Normal">&lt;YOUR NAME&gt;</p>',
    '<p style="Normal">Dear &lt;NAME&gt;,</p>',
    '<p style="Normal"/>',
    '</section>',
    ''])


def write_abw():
    report = abw_document("false", REPORT_ABW_METADATA, REPORT_ABW_BODY)
    write("abw", "report.abw", report)
    # A gzipped copy, as AbiWord saves .zabw; no name or time in its header.
    write("abw", "report.zabw", gzip.compress(report, mtime=0))
    write("abw", "letter.awt", abw_document("true", LETTER_AWT_METADATA, LETTER_AWT_BODY))


def write(folder, name, data):
    os.makedirs(os.path.join(DATA, folder), exist_ok=True)
    with open(os.path.join(DATA, folder, name), "wb") as f:
        f.write(data)


def write_ps():
    write("ps", "report.ps", REPORT_PS.encode("ascii"))
    write("ps", "drawing.eps", DRAWING_EPS)
    # As groff and many documentation packages ship them; mtime 0 keeps
    # the bytes the same on every run.
    write("ps", "report.ps.gz", gzip.compress(REPORT_PS.encode("ascii"), mtime=0))
    write("ps", "drawing.eps.gz", gzip.compress(DRAWING_EPS, mtime=0))


if __name__ == "__main__":
    write_ps()
    write_xps()
    write_abw()
