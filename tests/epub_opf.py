#!/usr/bin/env python3
"""Reads an EPUB's title and authors on its own, with Python's zipfile and
xml.etree, for the e-book plug-in's test to compare with:

    python3 tests/epub_opf.py BOOK.epub

prints {"title": ..., "authors": [...]}: the first dc:title, and the
dc:creator elements without an opf:role or with the author's ("aut"), each
with its blanks at either end removed.
"""

import json
import sys
import xml.etree.ElementTree as ET
import zipfile

CONTAINER_NS = "{urn:oasis:names:tc:opendocument:xmlns:container}"
DC_NS = "{http://purl.org/dc/elements/1.1/}"
OPF_NS = "{http://www.idpf.org/2007/opf}"


def text_of(element):
    return "".join(element.itertext()).strip()


def main(path):
    with zipfile.ZipFile(path) as book:
        container = ET.fromstring(book.read("META-INF/container.xml"))
        rootfile = container.find(CONTAINER_NS + "rootfiles/" + CONTAINER_NS + "rootfile")
        package = ET.fromstring(book.read(rootfile.get("full-path")))
    titles = package.iter(DC_NS + "title")
    title = next(titles, None)
    authors = [text_of(c) for c in package.iter(DC_NS + "creator") if c.get(OPF_NS + "role") in (None, "aut")]
    json.dump({"title": text_of(title) if title is not None else None, "authors": authors}, sys.stdout,
              ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
