#!/usr/bin/env python3
"""Reads an AbiWord document (plain or gzipped) on its own, with Python's gzip
and xml.etree, for the AbiWord plug-in's test to compare with:

    python3 tests/abw_reference.py FILE

prints {"metadata": {key: value}, "words": [...]}: the <m> entries of the
metadata block, blanks at either end removed, and the words of the sections'
paragraphs in document order, without footnotes, endnotes, annotations and
fields.
"""

import gzip
import json
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.abisource.com/awml.dtd}"
LEFT_OUT = {NS + name for name in ("foot", "endnote", "ann", "field", "math", "embed")}
BREAKS = {NS + name for name in ("br", "cbr", "pbr")}


def text_of(element):
    """The text of `element`, a paragraph or something inside one, with a
    blank for each break."""
    if element.tag in LEFT_OUT:
        return ""
    if element.tag in BREAKS:
        return " "
    parts = [element.text or ""]
    for child in element:
        parts += [text_of(child), child.tail or ""]
    return "".join(parts)


def paragraphs(element):
    """The outermost paragraphs below `element`, in document order."""
    for child in element:
        if child.tag in LEFT_OUT:
            continue
        if child.tag == NS + "p":
            yield child
        else:
            yield from paragraphs(child)


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    root = ET.fromstring(data)
    metadata = {m.get("key"): (m.text or "").strip() for m in root.iter(NS + "m")}
    words = []
    for section in root.findall(NS + "section"):
        for paragraph in paragraphs(section):
            words += text_of(paragraph).split()
    json.dump({"metadata": metadata, "words": words}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
