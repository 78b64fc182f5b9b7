#!/usr/bin/env python3
"""Makes the test fixtures of the font plug-in with nothing but Python's
standard library: tiny fonts of one empty glyph whose name tables and
headers say what the tests look for, and damaged ones.

    python3 samples/make_font_samples.py

writes tests/data/plugins/font/. TrueType and CFF outlines, a collection,
WOFF (zlib) and WOFF2 (brotli, written as uncompressed meta-blocks, which
every decoder must read), and a Type 1 font in PFB segments with its
private part eexec-encrypted. The output is the same on every run and is
kept in the repository, so run it again only after changing it.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "font")

# Seconds from 1904-01-01 (the fonts' epoch) to 1970-01-01.
MAC_EPOCH = 2082844800

WINDOWS, MAC, UNICODE = 3, 1, 0
EN_US, EN_GB, DE_DE, FR_FR, JA_JP, RU_RU = 0x0409, 0x0809, 0x0407, 0x040C, 0x0411, 0x0419


# ---- name table -------------------------------------------------------------

def windows(language, names):
    """Name records of the Windows platform (UTF-16BE) in `language`."""
    return [(WINDOWS, 1, language, nid, text.encode("utf-16-be")) for nid, text in names.items()]


def mac_roman(names):
    """English name records of the Macintosh platform, in Mac Roman."""
    return [(MAC, 0, 0, nid, text.encode("mac_roman")) for nid, text in names.items()]


def unicode_platform(names):
    return [(UNICODE, 3, 0, nid, text.encode("utf-16-be")) for nid, text in names.items()]


def name_table(records, sort=True):
    if sort:
        records = sorted(records, key=lambda r: r[:4])
    storage, offsets, entries = b"", {}, b""
    for platform, encoding, language, nid, data in records:
        if data not in offsets:
            offsets[data] = len(storage)
            storage += data
        entries += struct.pack(">6H", platform, encoding, language, nid, len(data), offsets[data])
    return struct.pack(">3H", 0, len(records), 6 + len(entries)) + entries + storage


# ---- the other tables of a one-glyph font -------------------------------------

def head(created=0, modified=0, revision=0x00010000):
    return struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, revision, 0, 0x5F0F3CF5, 0x000B, 1000,
                       created, modified, 0, 0, 500, 700, 0, 8, 2, 0, 0)


def stamp(year, month, day, hour=0, minute=0):
    import calendar
    return calendar.timegm((year, month, day, hour, minute, 0)) + MAC_EPOCH


HHEA = struct.pack(">IhhhHhhhhhh8xhH", 0x00010000, 800, -200, 0, 500, 0, 0, 500, 1, 0, 0, 0, 1)
HMTX = struct.pack(">Hh", 500, 0)
MAXP_TRUETYPE = struct.pack(">IH13H", 0x00010000, 1, *([0] * 13))
MAXP_CFF = struct.pack(">IH", 0x00005000, 1)
# One empty simple glyph: no contours, no instructions.
GLYF = struct.pack(">hhhhhH", 0, 0, 0, 0, 0, 0)
LOCA = struct.pack(">HH", 0, len(GLYF) // 2)
# A format 4 subtable with only the final segment: no character has a glyph.
CMAP = struct.pack(">HHHHI", 0, 1, WINDOWS, 1, 12) + struct.pack(">7H5H", 4, 24, 0, 2, 2, 0, 0,
                                                                      0xFFFF, 0, 0xFFFF, 1, 0)
POST = struct.pack(">IihhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)


def os2(vendor=b"ZOLT", weight=400):
    return struct.pack(">HhHHHhhhhhhhhhhh10s4I4sHHHhhhHH2IhhHHH", 4, 500, weight, 5, 0, *([0] * 10), 0,
                       bytes(10), 0, 0, 0, 0, vendor, 0x40, 0x20, 0x20, 800, -200, 0, 800, 200,
                       1, 0, 500, 700, 0, 0x20, 1)


def cff(font_name):
    """A CFF table of one glyph, .notdef, drawn as nothing."""
    def index(items):
        if not items:
            return struct.pack(">H", 0)
        offsets = [1]
        for item in items:
            offsets.append(offsets[-1] + len(item))
        return (struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) +
                b"".join(items))

    def integer(value):  # the 5-byte form, so that offsets do not move the layout
        return b"\x1d" + struct.pack(">i", value)

    private = b"\x8b\x14"  # defaultWidthX 0
    charstrings = index([b"\x0e"])  # endchar
    header = b"\x01\x00\x04\x04"
    names = index([font_name.encode("ascii")])
    strings, subrs = index([]), index([])

    def top(charstrings_at, private_at):
        return integer(charstrings_at) + b"\x11" + integer(len(private)) + integer(private_at) + b"\x12"

    top_size = len(index([top(0, 0)]))
    charstrings_at = len(header) + len(names) + top_size + len(strings) + len(subrs)
    private_at = charstrings_at + len(charstrings)
    return (header + names + index([top(charstrings_at, private_at)]) + strings + subrs + charstrings
            + private)


def truetype_tables(names, **head_args):
    return {b"head": head(**head_args), b"hhea": HHEA, b"maxp": MAXP_TRUETYPE, b"OS/2": os2(),
            b"hmtx": HMTX, b"cmap": CMAP, b"loca": LOCA, b"glyf": GLYF, b"name": names, b"post": POST}


def cff_tables(names, font_name, **head_args):
    return {b"head": head(**head_args), b"hhea": HHEA, b"maxp": MAXP_CFF, b"OS/2": os2(), b"hmtx": HMTX,
            b"cmap": CMAP, b"name": names, b"post": POST, b"CFF ": cff(font_name)}


# ---- containers ---------------------------------------------------------------

def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def checksum(data):
    data = pad4(data)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def flavor_of(tables):
    return 0x4F54544F if b"CFF " in tables else 0x00010000  # "OTTO" or TrueType


def directory_header(flavor, count):
    power = 1
    while power * 2 <= count:
        power *= 2
    return struct.pack(">IHHHH", flavor, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)


def sfnt_parts(tables, start):
    """The offset table and directory of `tables` placed at `start`, and the
    table data that follows them."""
    tags = sorted(tables)
    directory = directory_header(flavor_of(tables), len(tags))
    at = start + 12 + 16 * len(tags)
    data = b""
    for tag in tags:
        directory += struct.pack(">4sIII", tag, checksum(tables[tag]), at + len(data), len(tables[tag]))
        data += pad4(tables[tag])
    return directory, data


def sfnt(tables):
    directory, data = sfnt_parts(tables, 0)
    font = bytearray(directory + data)
    head_at = font.index(b"head")
    offset = struct.unpack(">I", font[head_at + 8:head_at + 12])[0]
    adjustment = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
    font[offset + 8:offset + 12] = struct.pack(">I", adjustment)
    return bytes(font)


def collection(faces):
    """A TrueType collection (version 1) of the fonts whose tables are `faces`."""
    header_size = 12 + 4 * len(faces)
    out, offsets = b"", []
    for tables in faces:
        offsets.append(header_size + len(out))
        directory, data = sfnt_parts(tables, offsets[-1])
        out += directory + data
    return struct.pack(">4sII", b"ttcf", 0x00010000, len(faces)) + b"".join(
        struct.pack(">I", o) for o in offsets) + out


def woff(tables):
    tags = sorted(tables)
    at = 44 + 20 * len(tags)
    directory, data = b"", b""
    for tag in tags:
        original = tables[tag]
        packed = zlib.compress(original, 9)
        if len(packed) >= len(original):
            packed = original
        directory += struct.pack(">4sIIII", tag, at + len(data), len(packed), len(original), checksum(original))
        data += pad4(packed)
    sfnt_size = 12 + 16 * len(tags) + sum(len(pad4(tables[t])) for t in tags)
    length = 44 + len(directory) + len(data)
    return struct.pack(">4sIIHHIHHIIIII", b"wOFF", flavor_of(tables), length, len(tags), 0, sfnt_size, 1, 0,
                       0, 0, 0, 0, 0) + directory + data


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> i) & 1 for i in range(count)]

    def align(self):
        self.bits += [0] * (-len(self.bits) % 8)

    def take(self):
        self.align()
        out = bytes(sum(b << i for i, b in enumerate(self.bits[n:n + 8])) for n in range(0, len(self.bits), 8))
        self.bits = []
        return out


def brotli_stored(data):
    """A brotli stream holding `data` in uncompressed meta-blocks."""
    bits, out = BitWriter(), b""
    bits.put(0, 1)  # WBITS 16
    for at in range(0, len(data), 65536):
        block = data[at:at + 65536]
        bits.put(0, 1)  # ISLAST
        bits.put(0, 2)  # MNIBBLES: 4
        bits.put(len(block) - 1, 16)
        bits.put(1, 1)  # ISUNCOMPRESSED
        out += bits.take() + block
    bits.put(1, 1)  # ISLAST
    bits.put(1, 1)  # ISLASTEMPTY
    return out + bits.take()


WOFF2_KNOWN_TAGS = [b"cmap", b"head", b"hhea", b"hmtx", b"maxp", b"name", b"OS/2", b"post", b"cvt ", b"fpgm",
                    b"glyf", b"loca", b"prep", b"CFF "]


def base128(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def woff2(tables, declared_lengths=None):
    """WOFF2 with every table untransformed (glyf and loca by the null
    transform). `declared_lengths`: lengths to claim instead of the real ones."""
    tags = sorted(tables)
    directory = b""
    for tag in tags:
        index = WOFF2_KNOWN_TAGS.index(tag)
        transform = 3 if tag in (b"glyf", b"loca") else 0
        length = (declared_lengths or {}).get(tag, len(tables[tag]))
        directory += bytes([transform << 6 | index]) + base128(length)
    packed = brotli_stored(b"".join(tables[t] for t in tags))
    sfnt_size = 12 + 16 * len(tags) + sum(len(pad4(tables[t])) for t in tags)
    body = directory + packed
    body += b"\0" * (-(48 + len(body)) % 4)
    length = 48 + len(body)
    return struct.pack(">4sIIHHIIHHIIIII", b"wOF2", flavor_of(tables), length, len(tags), 0, sfnt_size,
                       len(packed), 1, 0, 0, 0, 0, 0, 0) + body


# ---- Type 1 -------------------------------------------------------------------

def encrypt(data, key):
    out = bytearray()
    for byte in data:
        cipher = byte ^ (key >> 8)
        key = ((cipher + key) * 52845 + 22719) & 0xFFFF
        out.append(cipher)
    return bytes(out)


def type1_pfb(font_name, info):
    """A Type 1 font of one glyph in PFB segments. `info`: FontInfo entries,
    PostScript strings given as bytes."""
    entries = b"".join(b"/%s (%s) readonly def\n" % (k.encode(), v) for k, v in info.items())
    clear = (b"%%!PS-AdobeFont-1.0: %s 001.002\n" % font_name.encode() +
             b"11 dict begin\n/FontInfo %d dict dup begin\n" % (len(info) + 2) + entries +
             b"/ItalicAngle 0 def\n/isFixedPitch false def\nend readonly def\n"
             b"/FontName /%s def\n/PaintType 0 def\n/FontType 1 def\n" % font_name.encode() +
             b"/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/Encoding StandardEncoding def\n"
             b"/FontBBox {0 0 500 700} readonly def\ncurrentdict end\ncurrentfile eexec\n")
    notdef = encrypt(b"\0\0\0\0" + bytes([139, 248, 136, 13, 14]), 4330)  # 0 500 hsbw endchar
    private = (b"dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
               b"/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n"
               b"/MinFeature{16 16}def\n/password 5839 def\n/BlueValues [] def\n/Subrs 0 array ND\n"
               b"2 index /CharStrings 1 dict dup begin\n/.notdef %d RD " % len(notdef) + notdef +
               b" ND\nend\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
               b"mark currentfile closefile\n")
    binary = encrypt(b"\0\0\0\0" + private, 55665)
    trailer = (b"0" * 64 + b"\n") * 8 + b"cleartomark\n"

    def segment(kind, data):
        return struct.pack("<BBI", 0x80, kind, len(data)) + data

    return segment(1, clear) + segment(2, binary) + segment(1, trailer) + b"\x80\x03"


# ---- the fixtures -------------------------------------------------------------

SEMIBOLD = {
    0: "Copyright \u00a9 2024 Zolt Type Foundry",
    1: "Zolt Sans Semibold",
    2: "Regular",
    4: "Zolt Sans Semibold",
    5: "Version 1.002",
    6: "ZoltSans-Semibold",
    8: "Zolt Type Foundry",
    9: "Ada Lindqvist",
    10: "A grotesque for test documents",
    13: "Free to use in tests",
    16: "Zolt Sans",
    17: "Semibold",
}


def sans_semibold():
    """English Windows names beside French ones and Mac names that say
    otherwise: the English Windows ones win."""
    names = (windows(EN_US, SEMIBOLD) + windows(FR_FR, {4: "Zolt Sans Demi-gras", 9: "Ada L."}) +
             mac_roman({1: "Zolt Sans Mac", 4: "Zolt Sans Semibold (Mac)"}))
    return sfnt(truetype_tables(name_table(names), created=stamp(2024, 3, 1, 9, 30),
                                modified=stamp(2024, 5, 2, 10, 0)))


def cafe_mac():
    """Only Macintosh names, in Mac Roman beyond ASCII; no designer, so the
    vendor is the author; head dates left at zero."""
    names = mac_roman({0: "\u00a9 2024 Zolt \u2013 \u201cCaf\u00e9\u201d \ufb01ne \u20ac", 1: "Caf\u00e9 Grotesk",
                       2: "Regular", 4: "Caf\u00e9 Grotesk", 5: "Version 0.9", 8: "Zolt Type Foundry"})
    return sfnt(truetype_tables(name_table(names)))


def mincho_otf():
    """CFF outlines; Japanese names only, one with a character beyond the
    BMP (a surrogate pair in UTF-16)."""
    names = windows(JA_JP, {0: "\u8457\u4f5c\u6a29 2024 \u30be\u30eb\u30c8", 1: "\u30be\u30eb\u30c8\u660e\u671d",
                            2: "\u6a19\u6e96", 4: "\u30be\u30eb\u30c8\u660e\u671d \U00020BB7",
                            5: "Version 2.000", 9: "\u5c71\u7530\u82b1\u5b50"})
    return sfnt(cff_tables(name_table(names), "ZoltMincho-Regular", created=stamp(2023, 11, 5)))


def serif_collection():
    faces = []
    for style in ("Regular", "Italic"):
        names = windows(EN_US, {1: "Zolt Serif", 2: style, 4: "Zolt Serif " + style, 5: "Version 3.1"})
        faces.append(truetype_tables(name_table(names)))
    return collection(faces)


def web_woff():
    """Names on the Unicode platform only."""
    names = unicode_platform({0: "Copyright 2022 Zolt", 1: "Zolt Web", 2: "Regular", 4: "Zolt Web Regular",
                              5: "Version 1.0", 9: "Grace Hopper"})
    return woff(truetype_tables(name_table(names), modified=stamp(2022, 6, 1)))


GROTESK_RU = {0: "\u00a9 2021 \u0417\u043e\u043b\u0442", 1: "\u0417\u043e\u043b\u0442 \u0413\u0440\u043e\u0442\u0435\u0441\u043a",
              2: "\u041e\u0431\u044b\u0447\u043d\u044b\u0439",
              4: "\u0417\u043e\u043b\u0442 \u0413\u0440\u043e\u0442\u0435\u0441\u043a", 5: "Version 1.1",
              8: "\u0417\u043e\u043b\u0442"}


def grotesk_woff2():
    """Russian names only."""
    return woff2(truetype_tables(name_table(windows(RU_RU, GROTESK_RU))))


def roman_pfb():
    """A Latin-1 copyright sign, as Type 1 fonts of the time wrote it."""
    return type1_pfb("ZoltRoman-Medium", {"version": b"001.002", "Notice": b"Copyright \xa9 2024 Zolt Type Foundry",
                                          "FullName": b"Zolt Roman Medium", "FamilyName": b"Zolt Roman",
                                          "Weight": b"Medium"})


def odd_names():
    """British English beside German, ahead of the Mac's English; a lone
    surrogate, a name cut in the middle of a character, NUL padding."""
    def raw(language, nid, data):
        return (WINDOWS, 1, language, nid, data)
    records = (windows(DE_DE, {1: "Zolt Kaputt", 4: "Zolt Kaputt Fett"}) +
               windows(EN_GB, {1: "Zolt Odd", 4: "Zolt Odd Bold"}) +
               mac_roman({4: "Zolt Odd Mac", 9: "Mac Designer"}) +
               [raw(EN_GB, 0, "Zolt \ud800Mark".encode("utf-16-be", "surrogatepass")),
                raw(EN_GB, 5, "Version 4.5".encode("utf-16-be") + b"\0\0\0\0"),
                raw(EN_GB, 9, "Ada\u00e9".encode("utf-16-be")[:-1])])
    return sfnt(truetype_tables(name_table(records)))


def wild_dates():
    """Head dates at either end of their range: neither is a date (the
    lowest overflows a careless conversion to the epoch)."""
    names = name_table(windows(EN_US, {4: "Zolt Timeless"}))
    return sfnt(truetype_tables(names, created=2 ** 63 - 1, modified=-2 ** 63))


# Hostile fonts: each is small, each claims much.

def many_names():
    """More name records than are read: the full name comes after 3000
    others and is not seen, the family before them is."""
    filler = [(WINDOWS, 1, EN_US, 256 + i, b"\0x") for i in range(3000)]
    records = windows(EN_US, {1: "Zolt Crowded", 2: "Regular"}) + filler + windows(EN_US, {4: "Zolt Crowded Late"})
    return sfnt(truetype_tables(name_table(records, sort=False)))


def with_table_length(font, tag, length, start=0):
    """`font` with the directory entry of `tag` claiming `length` bytes."""
    font = bytearray(font)
    count = struct.unpack(">H", font[start + 4:start + 6])[0]
    for i in range(count):
        entry = start + 12 + 16 * i
        if font[entry:entry + 4] == tag:
            font[entry + 12:entry + 16] = struct.pack(">I", length)
    return bytes(font)


def huge_name_ttf():
    """A name table claiming 4 GiB: the font opens, without names."""
    names = name_table(windows(EN_US, {1: "Zolt Huge", 4: "Zolt Huge"}))
    return with_table_length(sfnt(truetype_tables(names)), b"name", 0xFFFFFFF0)


def huge_woff():
    """A WOFF whose name table claims 2 GiB once inflated, the font's
    total size agreeing."""
    claimed = 0x7FFF0000
    font = bytearray(woff(truetype_tables(name_table(windows(EN_US, {4: "Zolt Bomb"})))))
    count = struct.unpack(">H", font[12:14])[0]
    for i in range(count):
        entry = 44 + 20 * i
        if font[entry:entry + 4] == b"name":
            real = struct.unpack(">I", font[entry + 12:entry + 16])[0]
            font[entry + 12:entry + 16] = struct.pack(">I", claimed)
    total = struct.unpack(">I", font[16:20])[0]
    font[16:20] = struct.pack(">I", total - len(pad4(bytes(real))) + claimed)
    return bytes(font)


def huge_woff2():
    """A WOFF2 whose name table claims 2 GiB."""
    tables = truetype_tables(name_table(windows(EN_US, {4: "Zolt Bomb"})))
    return woff2(tables, declared_lengths={b"name": 0x7FFFFFFF})


def short_head_woff2():
    """A WOFF2 whose head table is cut to 20 bytes. FreeType refuses it and,
    reading through a stream rather than from memory, leaves a block
    allocated on the way out."""
    tables = truetype_tables(name_table(windows(EN_US, {4: "Zolt Headless"})))
    tables[b"head"] = tables[b"head"][:20]
    return woff2(tables)


def looping_ttc():
    """A collection whose first face points back at the collection header."""
    font = bytearray(serif_collection())
    font[12:16] = struct.pack(">I", 0)
    return bytes(font)


def huge_count_ttc():
    """A collection claiming four thousand million faces."""
    font = bytearray(serif_collection())
    font[8:12] = struct.pack(">I", 0xFFFFFFFF)
    return bytes(font)


def huge_segment_pfb():
    """A PFB whose encrypted segment claims 2 GiB."""
    font = bytearray(roman_pfb())
    first = struct.unpack("<I", font[2:6])[0]
    font[6 + first + 2:6 + first + 6] = struct.pack("<I", 0x7FFFFFFF)
    return bytes(font)


FIXTURES_MADE = {
    "sans-semibold.ttf": sans_semibold,
    "cafe-mac.ttf": cafe_mac,
    "mincho.otf": mincho_otf,
    "serif.ttc": serif_collection,
    "web.woff": web_woff,
    "grotesk.woff2": grotesk_woff2,
    "roman.pfb": roman_pfb,
    "odd-names.ttf": odd_names,
    "wild-dates.ttf": wild_dates,
    "many-names.ttf": many_names,
    "huge-name.ttf": huge_name_ttf,
    "huge.woff": huge_woff,
    "huge.woff2": huge_woff2,
    "short-head.woff2": short_head_woff2,
    "looping.ttc": looping_ttc,
    "huge-count.ttc": huge_count_ttc,
    "huge-segment.pfb": huge_segment_pfb,
}


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    for name, make in FIXTURES_MADE.items():
        with open(os.path.join(FIXTURES, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
