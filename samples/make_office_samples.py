#!/usr/bin/env python3
"""Makes the office and markup sample files, and the test fixtures of the
office and markup plug-ins, with nothing but Python's standard library.

    python3 samples/make_office_samples.py

writes the samples (report.docx, minutes.odt, budget.xlsx, article.html and
the folder folder/) next to this script and the fixtures to
tests/data/plugins/. The output is the same on every run; both are kept in
the repository, so run it again only after changing it.
"""

import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins")

# Every zip entry gets this time stamp, so that the output does not change.
STAMP = (2024, 3, 1, 9, 30, 0)

XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def write_zip(path, parts, stored_first=None):
    """`parts`: (name, text) in order. `stored_first`: a part written first
    and uncompressed, as OpenDocument wants its "mimetype"."""
    with zipfile.ZipFile(path, "w") as z:
        if stored_first is not None:
            info = zipfile.ZipInfo(stored_first[0], STAMP)
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, stored_first[1])
        for name, text in parts:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode("utf-8"))


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---- Office Open XML ------------------------------------------------------

TRANSITIONAL = {
    "rel": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pkgrel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "w": "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "x": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
}

# The strict form: other namespaces, other relationship types.
STRICT = {
    "rel": "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "pkgrel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "w": "http://purl.oclc.org/ooxml/wordprocessingml/main",
}

CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
APP_TYPE = "/extended-properties"

MAIN_TYPES = {
    "word/document.xml": "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "xl/workbook.xml": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "ppt/presentation.xml": "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
}


def content_types(parts):
    overrides = "".join(
        '<Override PartName="/%s" ContentType="%s"/>' % (name, kind) for name, kind in parts)
    return (XML_DECL +
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + overrides + '</Types>')


def relationships(ns, rels):
    """`rels`: (id, type, target); a type starting with "/" is one of the
    office document relationship types."""
    items = "".join(
        '<Relationship Id="%s" Type="%s" Target="%s"/>' % (rid, ns["rel"] + kind if kind.startswith("/") else kind,
                                                           target) for rid, kind, target in rels)
    return XML_DECL + '<Relationships xmlns="%s">%s</Relationships>' % (ns["pkgrel"], items)


def core_properties(props):
    """`props`: (qualified name, text) in order."""
    items = ""
    for name, text in props:
        extra = ' xsi:type="dcterms:W3CDTF"' if name.startswith("dcterms:") else ""
        items += "<%s%s>%s</%s>" % (name, extra, text, name)
    return (XML_DECL + '<cp:coreProperties '
            'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' + items + '</cp:coreProperties>')


def app_properties(props):
    items = "".join("<%s>%s</%s>" % (name, text, name) for name, text in props)
    return (XML_DECL + '<Properties '
            'xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
            'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' + items +
            '</Properties>')


def ooxml_package(path, main, main_xml, core=None, app=None, extra=(), ns=TRANSITIONAL, main_type=None):
    """A package: the main part, its own relationships and further parts in
    `extra` ((name, content type or None, text)), the property parts.
    `main_type`: the main part's content type, where it is not the
    document's (a template, a show)."""
    rels = [("rId1", "/officeDocument", main)]
    types = [(main, main_type or MAIN_TYPES.get(main, "application/xml"))]
    parts = [(main, main_xml)]
    if core is not None:
        rels.append(("rId2", CORE_TYPE, "docProps/core.xml"))
        types.append(("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"))
        parts.append(("docProps/core.xml", core_properties(core)))
    if app is not None:
        rels.append(("rId3", APP_TYPE, "docProps/app.xml"))
        types.append(("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"))
        parts.append(("docProps/app.xml", app_properties(app)))
    for name, kind, text in extra:
        if kind is not None:
            types.append((name, kind))
        parts.append((name, text))
    write_zip(path, [("[Content_Types].xml", content_types(types)), ("_rels/.rels", relationships(ns, rels))] + parts)


def word_document(body, ns=TRANSITIONAL):
    return (XML_DECL + '<w:document xmlns:w="%s" '
            'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
            '<w:body>%s<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>' %
            (ns["w"], body))


def para(*runs, style=None):
    props = '<w:pPr><w:pStyle w:val="%s"/><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>' % style \
        if style else ""
    return "<w:p>%s%s</w:p>" % (props, "".join(runs))


def run(text, bold=False):
    props = "<w:rPr><w:b/></w:rPr>" if bold else ""
    return '<w:r>%s<w:t xml:space="preserve">%s</w:t></w:r>' % (props, text)


def make_report_docx(path):
    body = (
        para(run("Quarterly Report"), style="Title") +
        para(run("Sales grew "), run("by 12 %", bold=True), run(" in the first quarter.")) +
        para(run("Region"), "<w:r><w:tab/></w:r>", run("North")) +
        para(run("Caf\u00e9 cr\u00e8me in \u5317\u4eac"), "<w:r><w:br/></w:r>", run("second line")) +
        "<w:tbl><w:tr><w:tc>%s</w:tc><w:tc>%s</w:tc></w:tr><w:tr><w:tc>%s</w:tc><w:tc>%s</w:tc></w:tr></w:tbl>" %
        (para(run("Quarter")), para(run("Revenue")), para(run("Q1")), para(run("2150"))) +
        para(run("Prepared for the board.")))
    ooxml_package(
        path, "word/document.xml", word_document(body),
        core=[("dc:title", "Quarterly Report"), ("dc:subject", "Sales in the first quarter"),
              ("dc:creator", "Ada Lovelace"), ("cp:keywords", "sales, quarterly, report"),
              ("dc:description", "Figures for the board meeting."), ("cp:lastModifiedBy", "Charles Babbage"),
              ("dc:language", "en-GB"), ("dcterms:created", "2024-03-01T09:30:00Z"),
              ("dcterms:modified", "2024-03-04T16:45:10Z")],
        app=[("Application", "zoltce sample generator"), ("Pages", "2"), ("Words", "27"),
             ("Company", "Analytical Engines Ltd")])


def sheet(rows):
    """`rows`: lists of cells (type, value, formula) as they are written."""
    xml = ""
    for r, cells in enumerate(rows, 1):
        xml += '<row r="%d">' % r
        for c, (kind, value, formula) in enumerate(cells):
            ref = "%s%d" % ("ABCDEFGH"[c], r)
            attr = ' t="%s"' % kind if kind else ""
            inner = "<f>%s</f>" % formula if formula else ""
            if kind == "inlineStr":
                inner += "<is><t>%s</t></is>" % value
            elif value is not None:
                inner += "<v>%s</v>" % value
            xml += '<c r="%s"%s>%s</c>' % (ref, attr, inner) if inner else '<c r="%s" s="1"/>' % ref
        xml += "</row>"
    return (XML_DECL + '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>' % (TRANSITIONAL["x"], xml))


def make_budget_xlsx(path):
    shared = ["Region", "Revenue", "North",
              # A rich string with a phonetic guide, which is not text.
              '<r><t>Sou</t></r><r><rPr><b/></rPr><t>th</t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh>',
              "Notes", "Budget approved"]
    sst = "".join("<si>%s</si>" % (s if s.startswith("<") else "<t>%s</t>" % s) for s in shared)
    strings = (XML_DECL + '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>' %
               (TRANSITIONAL["x"], len(shared), len(shared), sst))
    # The workbook lists the sheets in their order; the relationship ids
    # deliberately run the other way.
    workbook = (XML_DECL + '<workbook xmlns="%s" xmlns:r="%s"><sheets>'
                '<sheet name="Summary" sheetId="1" r:id="rId2"/><sheet name="Notes" sheetId="2" r:id="rId1"/>'
                '</sheets></workbook>' % (TRANSITIONAL["x"], TRANSITIONAL["rel"]))
    workbook_rels = relationships(TRANSITIONAL, [("rId1", "/worksheet", "worksheets/sheet2.xml"),
                                                 ("rId2", "/worksheet", "/xl/worksheets/sheet1.xml"),
                                                 ("rId3", "/sharedStrings", "sharedStrings.xml")])
    summary = sheet([[("s", 0, None), ("s", 1, None)],
                     [("s", 2, None), (None, 1200, None)],
                     [("s", 3, None), (None, 950.5, None)],
                     [("inlineStr", "Total", None), (None, 2150.5, "SUM(B2:B3)"), (None, None, None)]])
    notes = sheet([[("s", 4, None)], [("s", 5, None), ("b", 1, None)]])
    worksheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
    ooxml_package(
        path, "xl/workbook.xml", workbook,
        core=[("dc:title", "Budget 2024"), ("dc:creator", "Ada Lovelace"),
              ("dcterms:created", "2024-01-15T08:00:00Z"), ("dcterms:modified", "2024-02-20T12:00:00+01:00")],
        app=[("Application", "zoltce sample generator")],
        extra=[("xl/_rels/workbook.xml.rels", None, workbook_rels),
               ("xl/sharedStrings.xml",
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml", strings),
               ("xl/worksheets/sheet1.xml", worksheet, summary),
               ("xl/worksheets/sheet2.xml", worksheet, notes)])


def slide(texts):
    shapes = "".join(
        '<p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:t>%s</a:t></a:r></a:p></p:txBody></p:sp>' % t for t in texts)
    return (XML_DECL + '<p:sld xmlns:p="%s" xmlns:a="%s"><p:cSld><p:spTree>%s</p:spTree></p:cSld></p:sld>' %
            (TRANSITIONAL["p"], TRANSITIONAL["a"], shapes))


def make_deck_pptx(path):
    # sldId's own "id" and its relationship "r:id" share a local name.
    presentation = (XML_DECL + '<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst>'
                    '<p:sldId id="256" r:id="rId7"/><p:sldId id="257" r:id="rId3"/></p:sldIdLst>'
                    '</p:presentation>' % (TRANSITIONAL["p"], TRANSITIONAL["rel"]))
    rels = relationships(TRANSITIONAL, [("rId3", "/slide", "slides/slide2.xml"),
                                        ("rId7", "/slide", "slides/slide1.xml")])
    kind = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
    ooxml_package(
        path, "ppt/presentation.xml", presentation,
        core=[("dc:title", "Roadmap"), ("dc:creator", "Grace Hopper"), ("dcterms:created", "2024-05-02T10:00:00Z")],
        extra=[("ppt/_rels/presentation.xml.rels", None, rels),
               ("ppt/slides/slide1.xml", kind, slide(["Roadmap 2024", "First slide"])),
               ("ppt/slides/slide2.xml", kind, slide(["Milestones", "Ship in June"]))])


def make_revisions_docx(path):
    """Strict namespaces; deleted text, a field code and the fallback copy of
    alternate content, none of which is the document's text."""
    ns = STRICT
    body = (
        para(run("Kept text"), '<w:del w:id="1"><w:r><w:delText>deleted words</w:delText></w:r></w:del>') +
        para('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE \\* MERGEFORMAT</w:instrText></w:r>'
             '<w:r><w:fldChar w:fldCharType="end"/></w:r>', run("after field")) +
        para('<mc:AlternateContent><mc:Choice Requires="wps">%s</mc:Choice>'
             '<mc:Fallback>%s</mc:Fallback></mc:AlternateContent>' % (run("chosen box"), run("fallback box"))))
    ooxml_package(path, "word/document.xml", word_document(body, ns),
                  core=[("dc:title", "Strict revisions"), ("dcterms:modified", "2023-07-01T12:30:00.5+02:00")],
                  ns=ns)


def make_macros_docm(path):
    ooxml_package(path, "word/document.xml", word_document(para(run("Macro-enabled document"))),
                  core=[("dc:title", "With macros")],
                  extra=[("word/vbaProject.bin", "application/vnd.ms-office.vbaProject", "not really VBA")])



def make_macros_xlsm(path):
    workbook = (XML_DECL + '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Macros" sheetId="1" r:id="rId1"/>'
                '</sheets></workbook>' % (TRANSITIONAL["x"], TRANSITIONAL["rel"]))
    rels = relationships(TRANSITIONAL, [("rId1", "/worksheet", "worksheets/sheet1.xml")])
    ooxml_package(path, "xl/workbook.xml", workbook,
                  core=[("dc:title", "Workbook with macros")],
                  extra=[("xl/_rels/workbook.xml.rels", None, rels),
                         ("xl/worksheets/sheet1.xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                          sheet([[("inlineStr", "Macro-enabled workbook", None)]])),
                         ("xl/vbaProject.bin", "application/vnd.ms-office.vbaProject", "not really VBA")])


def make_macros_pptm(path):
    presentation = (XML_DECL + '<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst>'
                    '<p:sldId id="256" r:id="rId1"/></p:sldIdLst></p:presentation>' %
                    (TRANSITIONAL["p"], TRANSITIONAL["rel"]))
    rels = relationships(TRANSITIONAL, [("rId1", "/slide", "slides/slide1.xml")])
    ooxml_package(path, "ppt/presentation.xml", presentation,
                  core=[("dc:title", "Deck with macros")],
                  extra=[("ppt/_rels/presentation.xml.rels", None, rels),
                         ("ppt/slides/slide1.xml", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml",
                          slide(["Macro-enabled deck"])),
                         ("ppt/vbaProject.bin", "application/vnd.ms-office.vbaProject", "not really VBA")])


# ---- OpenDocument ---------------------------------------------------------

ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/" '
          'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3"')


def odf_package(path, mimetype, meta, body_kind, body, content=None):
    """`content`: the whole content part, for kinds whose content is not an
    office:document-content (a formula's MathML)."""
    meta_xml = XML_DECL + '<office:document-meta %s><office:meta>%s</office:meta></office:document-meta>' % (
        ODF_NS, meta)
    content = content or (XML_DECL + '<office:document-content %s><office:automatic-styles>'
               '<text:p>not the body</text:p></office:automatic-styles>'
               '<office:body><office:%s>%s</office:%s></office:body></office:document-content>' %
               (ODF_NS, body_kind, body, body_kind))
    manifest = (XML_DECL + '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="%s"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>' % mimetype)
    write_zip(path, [("META-INF/manifest.xml", manifest), ("meta.xml", meta_xml), ("content.xml", content)],
              stored_first=("mimetype", mimetype))


def make_minutes_odt(path):
    meta = ('<meta:generator>zoltce sample generator</meta:generator>'
            '<dc:title>Meeting Minutes</dc:title>'
            '<dc:description>Minutes of the March meeting.</dc:description>'
            '<dc:subject>Planning</dc:subject>'
            '<meta:keyword>minutes</meta:keyword><meta:keyword>planning</meta:keyword>'
            '<meta:initial-creator>Grace Hopper</meta:initial-creator>'
            '<dc:creator>Alan Turing</dc:creator>'
            '<meta:creation-date>2024-03-05T14:00:00</meta:creation-date>'
            '<dc:date>2024-03-06T09:15:00.25</dc:date>'
            '<dc:language>en-GB</dc:language>'
            '<meta:document-statistic meta:page-count="3" meta:word-count="42"/>')
    body = ('<text:sequence-decls><text:sequence-decl text:name="Table"/></text:sequence-decls>'
            '<text:tracked-changes><text:changed-region text:id="c1"><text:deletion>'
            '<text:p>removed sentence</text:p></text:deletion></text:changed-region></text:tracked-changes>'
            '<text:h text:outline-level="1">Meeting Minutes</text:h>'
            '<text:p>Attendees: <text:span>Grace</text:span>,<text:s/>Alan<text:tab/>and<text:s text:c="3"/>'
            'Charles</text:p>'
            '<text:p>Decisions<office:annotation><dc:creator>Alan</dc:creator><text:p>a comment</text:p>'
            '</office:annotation> were<text:line-break/>taken<text:note text:note-class="footnote">'
            '<text:note-citation>1</text:note-citation><text:note-body><text:p>See the appendix.</text:p>'
            '</text:note-body></text:note>.</text:p>'
            '<text:list><text:list-item><text:p>Budget</text:p></text:list-item>'
            '<text:list-item><text:p>Hiring in \u00c9vora</text:p></text:list-item></text:list>'
            '<table:table table:name="Table1"><table:table-row><table:table-cell><text:p>Owner</text:p>'
            '</table:table-cell><table:table-cell><text:p>Due</text:p></table:table-cell></table:table-row>'
            '</table:table>')
    odf_package(path, "application/vnd.oasis.opendocument.text", meta, "text", body)


def make_sheets_ods(path):
    meta = '<dc:title>Inventory</dc:title><meta:initial-creator>Ada Lovelace</meta:initial-creator>'

    def row(*cells):
        return "<table:table-row>%s</table:table-row>" % "".join(
            '<table:table-cell><text:p>%s</text:p></table:table-cell>' % c for c in cells)

    # A run of repeated empty cells is written once and must stay cheap.
    body = ('<table:table table:name="Stock">%s%s<table:table-row>'
            '<table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>'
            '<table:table table:name="Orders">%s</table:table>' %
            (row("Item", "Count"), row("Bolts", "120"), row("Order 7", "shipped")))
    odf_package(path, "application/vnd.oasis.opendocument.spreadsheet", meta, "spreadsheet", body)


def make_talk_odp(path):
    meta = '<dc:title>Conference Talk</dc:title><dc:creator>Grace Hopper</dc:creator>'
    body = ('<draw:page draw:name="page1"><draw:frame><draw:text-box><text:p>Welcome</text:p></draw:text-box>'
            '</draw:frame><presentation:notes><draw:frame><draw:text-box><text:p>speaker notes</text:p>'
            '</draw:text-box></draw:frame></presentation:notes></draw:page>'
            '<draw:page draw:name="page2"><draw:frame><draw:text-box><text:p>Questions</text:p></draw:text-box>'
            '</draw:frame></draw:page>')
    odf_package(path, "application/vnd.oasis.opendocument.presentation", meta, "presentation", body)


# ---- Templates and other variants -----------------------------------------

OOXML_VARIANT_TYPES = {
    "dotx": "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "dotm": "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
    "xltx": "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "xltm": "application/vnd.ms-excel.template.macroEnabled.main+xml",
    "potx": "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml",
    "potm": "application/vnd.ms-powerpoint.template.macroEnabled.main+xml",
    "ppsx": "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
    "ppsm": "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml",
}


def make_word_variant(path, ext):
    ooxml_package(path, "word/document.xml",
                  word_document(para(run("Dear %s reader," % ext)) + para(run("\u041f\u0440\u0438\u0432\u0435\u0442"))),
                  core=[("dc:title", "Letter template %s" % ext), ("dc:creator", "\u674e\u660e"),
                        ("dcterms:created", "2024-06-01T08:00:00Z")],
                  app=[("Company", "Letters Ltd")], main_type=OOXML_VARIANT_TYPES[ext])


def make_workbook_variant(path, ext):
    workbook = (XML_DECL + '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Plan" sheetId="1" r:id="rId1"/>'
                '</sheets></workbook>' % (TRANSITIONAL["x"], TRANSITIONAL["rel"]))
    rels = relationships(TRANSITIONAL, [("rId1", "/worksheet", "worksheets/sheet1.xml")])
    ooxml_package(path, "xl/workbook.xml", workbook,
                  core=[("dc:title", "Plan template %s" % ext), ("dc:creator", "Ada Lovelace")],
                  extra=[("xl/_rels/workbook.xml.rels", None, rels),
                         ("xl/worksheets/sheet1.xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                          sheet([[("inlineStr", "Month", None), ("inlineStr", "Cost", None)],
                                 [("inlineStr", "M\u00e4rz", None), (None, 12, None)]]))],
                  main_type=OOXML_VARIANT_TYPES[ext])


def make_deck_variant(path, ext):
    presentation = (XML_DECL + '<p:presentation xmlns:p="%s" xmlns:r="%s"><p:sldIdLst>'
                    '<p:sldId id="256" r:id="rId1"/><p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>' %
                    (TRANSITIONAL["p"], TRANSITIONAL["rel"]))
    rels = relationships(TRANSITIONAL, [("rId1", "/slide", "slides/slide1.xml"),
                                        ("rId2", "/slide", "slides/slide2.xml")])
    kind = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
    ooxml_package(path, "ppt/presentation.xml", presentation,
                  core=[("dc:title", "Deck %s" % ext), ("dc:creator", "Grace Hopper")],
                  extra=[("ppt/_rels/presentation.xml.rels", None, rels),
                         ("ppt/slides/slide1.xml", kind, slide(["Opening", "\u3053\u3093\u306b\u3061\u306f"])),
                         ("ppt/slides/slide2.xml", kind, slide(["Closing"]))],
                  main_type=OOXML_VARIANT_TYPES[ext])


ODF_MIME = "application/vnd.oasis.opendocument."

ODF_META = ('<meta:generator>zoltce sample generator</meta:generator><dc:title>%s</dc:title>'
            '<meta:initial-creator>\u0410\u043d\u043d\u0430 \u041f\u0430\u0432\u043b\u043e\u0432\u0430'
            '</meta:initial-creator><meta:creation-date>2024-06-02T10:00:00</meta:creation-date>')

ODF_TEXT_BODY = '<text:h>Template heading</text:h><text:p>Fill in <text:span>here</text:span>.</text:p>'
ODF_SHEET_BODY = ('<table:table table:name="Plan"><table:table-row><table:table-cell><text:p>Month</text:p>'
                  '</table:table-cell><table:table-cell><text:p>Cost</text:p></table:table-cell>'
                  '</table:table-row></table:table>')
ODF_SLIDES_BODY = ('<draw:page draw:name="p1"><draw:frame><draw:text-box><text:p>Title slide</text:p>'
                   '</draw:text-box></draw:frame><presentation:notes><draw:frame><draw:text-box>'
                   '<text:p>notes</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>')
# Shapes carry their text directly; a frame carries it in a text box.
ODF_DRAWING_BODY = ('<draw:page draw:name="page1"><draw:custom-shape><text:p>Box one</text:p></draw:custom-shape>'
                    '<draw:frame><draw:text-box><text:p>Caption \u00e9t\u00e9</text:p></draw:text-box></draw:frame>'
                    '</draw:page><draw:page draw:name="page2"><draw:rect><text:p>Second page</text:p></draw:rect>'
                    '</draw:page>')
ODF_CHART_BODY = ('<chart:chart xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0">'
                  '<chart:title><text:p>Sales by region</text:p></chart:title><chart:plot-area/>'
                  '<table:table table:name="local-table"><table:table-rows><table:table-row>'
                  '<table:table-cell><text:p>North</text:p></table:table-cell></table:table-row>'
                  '</table:table-rows></table:table></chart:chart>')
# A database's body: connection and form definitions, no document text.
ODF_DATABASE_BODY = ('<office:database><db:data-source xmlns:db="urn:oasis:names:tc:opendocument:xmlns:database:1.0">'
                     '<db:connection-resource xlink:href="sdbc:embedded:hsqldb" '
                     'xmlns:xlink="http://www.w3.org/1999/xlink"/></db:data-source></office:database>')

FORMULA_CONTENT = (XML_DECL + '<math xmlns="http://www.w3.org/1998/Math/MathML" display="block"><semantics>'
                   '<mrow><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></mrow>'
                   '<annotation encoding="StarMath 5.0">E = m c^2</annotation></semantics></math>')

# extension: (mimetype after ODF_MIME, title, body kind, body)
ODF_VARIANTS = {
    "ott": ("text-template", "Letter template", "text", ODF_TEXT_BODY),
    "ots": ("spreadsheet-template", "Plan template", "spreadsheet", ODF_SHEET_BODY),
    "otp": ("presentation-template", "Slides template", "presentation", ODF_SLIDES_BODY),
    "odg": ("graphics", "Floor plan", "drawing", ODF_DRAWING_BODY),
    "otg": ("graphics-template", "Drawing template", "drawing", ODF_DRAWING_BODY),
    "odc": ("chart", "Sales chart", "chart", ODF_CHART_BODY),
    "odf": ("formula", "Mass and energy", None, None),
    "odb": ("base", "Contacts database", None, None),
}


def make_odf_variant(path, ext):
    mime, title, kind, body = ODF_VARIANTS[ext]
    meta = ODF_META % title
    if ext == "odf":
        odf_package(path, ODF_MIME + mime, meta, None, None, content=FORMULA_CONTENT)
    elif ext == "odb":
        content = (XML_DECL + '<office:document-content %s><office:body>%s</office:body>'
                   '</office:document-content>' % (ODF_NS, ODF_DATABASE_BODY))
        odf_package(path, ODF_MIME + mime, meta, None, None, content=content)
    else:
        odf_package(path, ODF_MIME + mime, meta, kind, body)


def flat_odf(mime, title, kind, body):
    """One office:document: settings and styles (with an embedded picture)
    ahead of the meta, as office suites write them, then the body."""
    return (XML_DECL + '<office:document %s office:mimetype="%s%s">'
            '<office:settings><text:p>not the body</text:p></office:settings>'
            '<office:styles><office:binary-data>iVBORw0KGgo=</office:binary-data></office:styles>'
            '<office:meta>%s<dc:subject>Flat</dc:subject></office:meta>'
            '<office:automatic-styles><text:p>not the body</text:p></office:automatic-styles>'
            '<office:body><office:%s>%s</office:%s></office:body></office:document>' %
            (ODF_NS, ODF_MIME, mime, ODF_META % title, kind, body, kind))


FLAT_VARIANTS = {
    "fodt": ("text", "Flat text", "text", ODF_TEXT_BODY),
    "fods": ("spreadsheet", "Flat sheet", "spreadsheet", ODF_SHEET_BODY),
    "fodp": ("presentation", "Flat slides", "presentation", ODF_SLIDES_BODY),
}


def write_variant_fixtures():
    folder = os.path.join(FIXTURES, "office")
    os.makedirs(folder, exist_ok=True)
    makers = {"dot": make_word_variant, "xlt": make_workbook_variant, "pot": make_deck_variant,
              "pps": make_deck_variant}
    for ext in OOXML_VARIANT_TYPES:
        makers[ext[:3]](os.path.join(folder, "variant." + ext), ext)
    for ext in ODF_VARIANTS:
        make_odf_variant(os.path.join(folder, "variant." + ext), ext)
    for ext, args in FLAT_VARIANTS.items():
        write_bytes(os.path.join(folder, "variant." + ext), flat_odf(*args).encode("utf-8"))


# ---- Markup ---------------------------------------------------------------

ARTICLE_HTML = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Field Notes &amp; Findings</title>
<meta name="description" content="Notes from the spring survey.">
<meta name="keywords" content="survey, birds, spring">
<meta name="author" content="Mary Anning">
<meta name="generator" content="zoltce sample generator">
<meta property="og:title" content="Not the title">
<meta name="dcterms.created" content="2024-04-10T07:00:00Z">
<meta name="dcterms.modified" content="2024-04-12">
<style>body { font-family: serif; }</style>
<script>var hidden = "script text";</script>
</head>
<body>
<h1>Field Notes</h1>
<p>We counted <b>forty-two</b> species
   along the    river.</p>
<ul><li>Heron</li><li>Kingfisher</li></ul>
<table><tr><td>Site</td><td>Count</td></tr><tr><td>Ford</td><td>17</td></tr></table>
<pre>line one
line two</pre>
<p>Caf\u00e9 \u2014 \u5317\u4eac<br>next line</p>
<noscript>Enable scripts</noscript>
</body>
</html>
"""

# Tag soup: no head, unclosed elements, a stray end tag, an unknown entity.
BROKEN_HTML = """<title>Broken page</title>
<p>First paragraph <b>bold <i>both</b> still italic
<p>Second &bogus; paragraph</div>
<table><tr><td>cell one<td>cell two
"""

CP1251_HTML = ("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
               "<title>\u041e\u0442\u0447\u0451\u0442</title></head>"
               "<body><p>\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!</p></body></html>\n")

PAGE_XHTML = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="de">
<head><title>Seite</title><script src="app.js"/><meta name="author" content="Ada Lovelace"/></head>
<body><p>Text after an empty script &amp; more.</p><p><![CDATA[Raw <b>markup</b> inside]]></p></body>
</html>
"""

FEED_XML = """<?xml version="1.0" encoding="ISO-8859-1"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/elements/1.1/" xml:lang="fr">
  <title>Journal du caf\u00e9</title>
  <dc:creator>Marie Curie</dc:creator>
  <subtitle>Nouvelles</subtitle>
  <entry><title>Premier article</title><summary>R\u00e9sum\u00e9 court</summary></entry>
</feed>
"""

# The names pages were saved under when extensions had three letters.
LEGACY_HTM = """<HTML><HEAD><TITLE>Old page</TITLE></HEAD>
<BODY><P>Written in capitals, as pages once were.<P>Second paragraph</BODY></HTML>
"""

NOTE_XHT = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head><title>Short note</title></head>
<body><p>An XHTML page under its short name.</p></body>
</html>
"""


def write_samples():
    make_report_docx(os.path.join(HERE, "report.docx"))
    make_minutes_odt(os.path.join(HERE, "minutes.odt"))
    make_budget_xlsx(os.path.join(HERE, "budget.xlsx"))
    write_bytes(os.path.join(HERE, "article.html"), ARTICLE_HTML.encode("utf-8"))
    folder = os.path.join(HERE, "folder")
    os.makedirs(folder, exist_ok=True)
    write_bytes(os.path.join(folder, "readme.txt"), b"A small file inside the sample folder.\n")


def write_fixtures():
    os.makedirs(FIXTURES, exist_ok=True)
    make_deck_pptx(os.path.join(FIXTURES, "deck.pptx"))
    make_revisions_docx(os.path.join(FIXTURES, "revisions.docx"))
    make_macros_docm(os.path.join(FIXTURES, "macros.docm"))
    make_sheets_ods(os.path.join(FIXTURES, "sheets.ods"))
    make_talk_odp(os.path.join(FIXTURES, "talk.odp"))
    write_bytes(os.path.join(FIXTURES, "broken.html"), BROKEN_HTML.encode("utf-8"))
    write_bytes(os.path.join(FIXTURES, "cyrillic-cp1251.html"), CP1251_HTML.encode("cp1251"))
    write_bytes(os.path.join(FIXTURES, "page.xhtml"), PAGE_XHTML.encode("utf-8"))
    write_bytes(os.path.join(FIXTURES, "feed.xml"), FEED_XML.encode("iso-8859-1"))
    make_macros_xlsm(os.path.join(FIXTURES, "macros.xlsm"))
    make_macros_pptm(os.path.join(FIXTURES, "macros.pptm"))
    write_bytes(os.path.join(FIXTURES, "legacy.htm"), LEGACY_HTM.encode("utf-8"))
    write_bytes(os.path.join(FIXTURES, "note.xht"), NOTE_XHT.encode("utf-8"))


if __name__ == "__main__":
    write_samples()
    write_fixtures()
    write_variant_fixtures()
