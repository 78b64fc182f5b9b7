#!/usr/bin/env python3
"""Makes the fixtures of the RTF plug-in, with nothing but Python's standard
library:

    python3 samples/make_rtf_samples.py

writes them to tests/data/plugins/rtf/. The output is the same on every run.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "rtf")


def escape(text, codepage):
    """Text as an RTF writer puts it: ASCII as it stands, what the code page
    holds as \\'hh bytes, the rest as \\uN with a "?" fallback."""
    out = ""
    for ch in text:
        if ch in "\\{}":
            out += "\\" + ch
        elif ord(ch) < 128:
            out += ch
        else:
            try:
                out += "".join("\\'%02x" % b for b in ch.encode(codepage))
            except UnicodeEncodeError:
                code = ord(ch)
                out += "\\u%d?" % (code - 65536 if code > 32767 else code)
    return out


def info(fields, codepage):
    group = "".join("{\\%s %s}" % (name, escape(value, codepage)) for name, value in fields)
    return ("{\\info" + group + "{\\creatim\\yr2024\\mo3\\dy5\\hr14\\min30}"
            "{\\revtim\\yr2024\\mo3\\dy6\\hr9\\min5\\sec7}{\\nofpages2}}")


# A Western letter: fonts, colours and a picture (hex and \bin) that are no
# text, a field's instruction, a footnote, a header, a table and symbols.
LETTER = ("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1 Times;}}"
          "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}" +
          info([("title", "Caf\u00e9 letter"), ("subject", "A short letter"), ("author", "Ada Lovelace"),
                ("operator", "Charles Babbage"), ("keywords", "letter, caf\u00e9"),
                ("doccomm", "Written by hand"), ("company", "Analytical Engines")], "cp1252") +
          "{\\header Header text}"
          "\\pard Dear reader,\\par "
          "Na\\'efve caf\\'e9 \\endash  \\u8364? and \\u-3913?\\uc2\\u8730??\\uc1 done.\\par "
          "{\\*\\generator Not text;}{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt the link}}\\par "
          "Cited{\\footnote note text}.\\tab Tabbed\\line Next\\par "
          "{\\pict\\pngblip 89504e470d0a1a0a}{\\*\\objdata \\bin4 {{{{}"
          "\\trowd\\cellx1000\\cellx2000 A1\\cell B1\\cell\\row "
          "Braces \\{ and \\} and \\\\ back.\\par}")

# Cyrillic in code page 1251, its bytes as \'hh.
CYRILLIC = ("{\\rtf1\\ansi\\ansicpg1251\\deff0" +
            info([("title", "\u041e\u0442\u0447\u0451\u0442"), ("author", "\u0418\u0432\u0430\u043d")], "cp1251") +
            escape("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!", "cp1251") + "\\par}")

# Japanese in code page 932: two bytes a character, and \uN for the rest.
JAPANESE = ("{\\rtf1\\ansi\\ansicpg932" +
            info([("title", "\u4f1a\u8b70\u306e\u8a18\u9332")], "cp932") +
            escape("\u65e5\u672c\u8a9e\u306e\u6587\u66f8", "cp932") + " \\u20320?\\u22909?\\par}")


def write_fixtures():
    os.makedirs(FIXTURES, exist_ok=True)
    for name, text in (("letter.rtf", LETTER), ("cyrillic.rtf", CYRILLIC), ("japanese.rtf", JAPANESE)):
        with open(os.path.join(FIXTURES, name), "wb") as f:
            f.write(text.encode("ascii"))


if __name__ == "__main__":
    write_fixtures()
