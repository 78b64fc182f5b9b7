#!/usr/bin/env python3
"""Makes the test fixtures of the image plug-in with nothing but Python's
standard library: tiny images of every format it reads, with EXIF, IPTC,
XMP and ICC metadata written here byte by byte.

    python3 samples/make_image_samples.py

writes them to tests/data/plugins/image/. The pixels are blank (a JPEG's
blocks are all mid-grey, a PNG's rows all zero): the plug-in never decodes
them, and the files stay a few hundred bytes. The output is the same on
every run; the fixtures are kept in the repository, so run it again only
after changing it.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "image")


def write_bytes(name, data):
    with open(os.path.join(FIXTURES, name), "wb") as f:
        f.write(data)


# ---- TIFF structures: EXIF blocks, TIFF files, raw camera files ------------

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SRATIONAL = 1, 2, 3, 4, 5, 7, 10
IFD = "ifd"  # an entry whose value is a sub-IFD: a list of entries

# Tags by name, so the tables below read as what they say.
TAGS = {
    "NewSubfileType": 0x00FE, "ImageWidth": 0x0100, "ImageLength": 0x0101, "BitsPerSample": 0x0102,
    "Compression": 0x0103, "PhotometricInterpretation": 0x0106, "ImageDescription": 0x010E,
    "Make": 0x010F, "Model": 0x0110, "StripOffsets": 0x0111, "Orientation": 0x0112,
    "SamplesPerPixel": 0x0115, "RowsPerStrip": 0x0116, "StripByteCounts": 0x0117, "XResolution": 0x011A,
    "YResolution": 0x011B, "PlanarConfiguration": 0x011C, "ResolutionUnit": 0x0128, "Software": 0x0131,
    "DateTime": 0x0132, "Artist": 0x013B, "SubIFDs": 0x014A, "ExtraSamples": 0x0152, "Rating": 0x4746,
    "Copyright": 0x8298, "ExifIFD": 0x8769, "XPTitle": 0x9C9B, "XPKeywords": 0x9C9E, "DNGVersion": 0xC612,
    "ExposureTime": 0x829A, "FNumber": 0x829D, "ExposureProgram": 0x8822, "ISOSpeedRatings": 0x8827,
    "ExifVersion": 0x9000, "DateTimeOriginal": 0x9003, "DateTimeDigitized": 0x9004, "ApertureValue": 0x9202,
    "MaxApertureValue": 0x9205, "MeteringMode": 0x9207, "Flash": 0x9209, "FocalLength": 0x920A,
    "UserComment": 0x9286, "ColorSpace": 0xA001, "PixelXDimension": 0xA002, "PixelYDimension": 0xA003,
    "ExposureMode": 0xA402, "WhiteBalance": 0xA403,
}

TYPE_SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, SRATIONAL: 8}


def entry(name, kind, value):
    return (TAGS[name], kind, value)


def encode_value(bo, kind, value):
    if kind == ASCII:
        return value.encode("utf-8") + b"\0"
    if kind in (UNDEFINED, BYTE):
        return bytes(value)
    if not isinstance(value, list):
        value = [value]
    if kind == SHORT:
        return b"".join(struct.pack(bo + "H", v) for v in value)
    if kind == LONG:
        return b"".join(struct.pack(bo + "I", v) for v in value)
    if kind in (RATIONAL, SRATIONAL):
        code = "I" if kind == RATIONAL else "i"
        return b"".join(struct.pack(bo + code + code, n, d) for n, d in value)
    raise ValueError(kind)


def pad_even(buf):
    if len(buf) % 2:
        buf += b"\0"


def write_ifd(buf, bo, entries):
    """Appends an IFD with its out-of-line values and sub-IFDs to `buf` (the
    whole TIFF structure, from its header on); returns its offset and the
    offset of its next-IFD pointer."""
    pad_even(buf)
    start = len(buf)
    entries = sorted(entries, key=lambda e: e[0])
    buf += struct.pack(bo + "H", len(entries)) + b"\0" * (12 * len(entries)) + b"\0\0\0\0"
    for i, (tag, kind, value) in enumerate(entries):
        if kind == IFD:
            raw = struct.pack(bo + "I", write_ifd(buf, bo, value)[0])
            kind, count = LONG, 1
        else:
            raw = encode_value(bo, kind, value)
            count = len(raw) // TYPE_SIZES[kind]
        if len(raw) > 4:
            pad_even(buf)
            offset = len(buf)
            buf += raw
            raw = struct.pack(bo + "I", offset)
        at = start + 2 + 12 * i
        buf[at:at + 12] = struct.pack(bo + "HHI", tag, kind, count) + raw.ljust(4, b"\0")
    return start, start + 2 + 12 * len(entries)


def tiff(entries, bo="<", magic=42, header=b"", pixels=b"", chain=()):
    """A TIFF structure: header (with `header` after the first eight bytes,
    as CR2 has), then `pixels`, then IFD0 and the IFDs of `chain` after it,
    as libtiff writes a file: the directory after the image data."""
    buf = bytearray((b"II" if bo == "<" else b"MM") + struct.pack(bo + "HI", magic, 0) + header)
    strip = len(buf)
    buf += pixels
    entries = [(t, k, strip if t == TAGS["StripOffsets"] else v) for t, k, v in entries]
    first, pointer = write_ifd(buf, bo, entries)
    buf[4:8] = struct.pack(bo + "I", first)
    for more in chain:
        offset, next_pointer = write_ifd(buf, bo, more)
        buf[pointer:pointer + 4] = struct.pack(bo + "I", offset)
        pointer = next_pointer
    return bytes(buf)


def strip_entries(width, height, samples, bits, photometric, extra=None):
    per_row = width * samples * bits // 8
    entries = [
        entry("ImageWidth", LONG, width), entry("ImageLength", LONG, height),
        entry("BitsPerSample", SHORT, [bits] * samples), entry("Compression", SHORT, 1),
        entry("PhotometricInterpretation", SHORT, photometric), entry("StripOffsets", LONG, 0),
        entry("SamplesPerPixel", SHORT, samples), entry("RowsPerStrip", LONG, height),
        entry("StripByteCounts", LONG, per_row * height), entry("PlanarConfiguration", SHORT, 1),
    ]
    if extra is not None:
        entries.append(entry("ExtraSamples", SHORT, extra))
    return entries, b"\0" * (per_row * height)


# The camera of the main photo, as EXIF entries: IFD0 and its Exif IFD.
CAMERA_EXIF = [
    entry("ExposureTime", RATIONAL, [(1, 250)]), entry("FNumber", RATIONAL, [(28, 10)]),
    entry("ExposureProgram", SHORT, 3), entry("ISOSpeedRatings", SHORT, 400),
    entry("ExifVersion", UNDEFINED, b"0231"), entry("DateTimeOriginal", ASCII, "2023:07:01 12:30:00"),
    entry("DateTimeDigitized", ASCII, "2023:07:01 12:30:05"),
    entry("ApertureValue", RATIONAL, [(297, 100)]), entry("MaxApertureValue", RATIONAL, [(30, 10)]),
    entry("MeteringMode", SHORT, 5), entry("Flash", SHORT, 0x19), entry("FocalLength", RATIONAL, [(50, 1)]),
    entry("ColorSpace", SHORT, 1), entry("ExposureMode", SHORT, 1), entry("WhiteBalance", SHORT, 1),
]


def camera_ifd0(make="Canon", model="Canon EOS 5D Mark IV", orientation=1):
    return [
        entry("Make", ASCII, make), entry("Model", ASCII, model), entry("Orientation", SHORT, orientation),
        entry("XResolution", RATIONAL, [(300, 1)]), entry("YResolution", RATIONAL, [(300, 1)]),
        entry("ResolutionUnit", SHORT, 2), entry("Software", ASCII, "Darkroom 3.1"),
        entry("DateTime", ASCII, "2023:07:02 08:00:00"), entry("Artist", ASCII, "Jane Doe"),
        entry("Copyright", ASCII, "(c) 2023 Jane Doe"), entry("ImageDescription", ASCII, "Harbour at noon"),
        (TAGS["ExifIFD"], IFD, CAMERA_EXIF),
    ]


# ---- IPTC, XMP and ICC blocks ----------------------------------------------


def iptc(datasets):
    """IIM records in UTF-8 (with the character set dataset saying so):
    (record, dataset, text)."""
    out = b"\x1c\x01\x5a\x00\x03\x1b%G" + b"\x1c\x02\x00\x00\x02\x00\x04"
    for record, number, text in datasets:
        data = text.encode("utf-8")
        out += struct.pack(">BBBH", 0x1C, record, number, len(data)) + data
    return out


def photoshop_resource(resource_id, data):
    block = b"8BIM" + struct.pack(">H", resource_id) + b"\0\0" + struct.pack(">I", len(data)) + data
    return block + (b"\0" if len(data) % 2 else b"")


def xmp(properties):
    """An XMP packet: `properties` are rdf:Description children, as XML."""
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" '
            'xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/" '
            'xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/">' +
            properties + '</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>').encode("utf-8")


def alt(text):
    return '<rdf:Alt><rdf:li xml:lang="x-default">%s</rdf:li></rdf:Alt>' % text


def items(kind, values):
    return "<rdf:%s>%s</rdf:%s>" % (kind, "".join("<rdf:li>%s</rdf:li>" % v for v in values), kind)


def icc_profile(description, version4=False):
    """A display profile with nothing but its description: the 'desc' type
    of version 2, or the 'mluc' type of version 4."""
    if version4:
        text = description.encode("utf-16-be")
        desc = b"mluc\0\0\0\0" + struct.pack(">II", 1, 12) + b"enUS" + struct.pack(">II", len(text), 28) + text
    else:
        text = description.encode("ascii") + b"\0"
        desc = b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + b"\0" * 8 + b"\0" * 3 + b"\0" * 67
    size = 128 + 4 + 12 + len(desc)
    header = struct.pack(">I4sI4s4s4s", size, b"none", 0x04200000 if version4 else 0x02100000, b"mntr",
                         b"RGB ", b"XYZ ") + b"\0" * 12 + b"acsp" + b"\0" * 24 + \
        struct.pack(">iii", 63190, 65536, 54061) + b"\0" * 52
    return header + struct.pack(">I4sII", 1, b"desc", 128 + 4 + 12, len(desc)) + desc


# ---- JPEG --------------------------------------------------------------------


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def jpeg_app_segments(exif=None, iptc_data=None, xmp_data=None, icc=None, jfif_dpi=None, comment=None):
    out = b""
    if jfif_dpi is not None:
        out += segment(0xE0, b"JFIF\0\x01\x02\x01" + struct.pack(">HH", jfif_dpi, jfif_dpi) + b"\0\0")
    if exif is not None:
        out += segment(0xE1, b"Exif\0\0" + exif)
    if xmp_data is not None:
        out += segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp_data)
    if icc is not None:
        out += segment(0xE2, b"ICC_PROFILE\0\x01\x01" + icc)
    if iptc_data is not None:
        out += segment(0xED, b"Photoshop 3.0\0" + photoshop_resource(0x0404, iptc_data))
    if comment is not None:
        out += segment(0xFE, comment.encode("latin-1"))
    return out


def jpeg_image(width, height, components=3):
    """The tables, frame and scan of a baseline JPEG whose every block is
    mid-grey: one Huffman code each for "no DC change" and "end of block",
    so every block is two zero bits."""
    tables = segment(0xDB, b"\0" + b"\x01" * 64)
    frame = segment(0xC0, struct.pack(">BHHB", 8, height, width, components) +
                    b"".join(struct.pack(">BBB", c + 1, 0x11, 0) for c in range(components)))
    one_code = b"\x01" + b"\0" * 15 + b"\0"
    huffman = segment(0xC4, b"\x00" + one_code) + segment(0xC4, b"\x10" + one_code)
    scan = segment(0xDA, bytes([components]) + b"".join(bytes([c + 1, 0]) for c in range(components)) + b"\x00\x3f\x00")
    blocks = ((width + 7) // 8) * ((height + 7) // 8) * components
    data = b"\0" * (2 * blocks // 8) + (b"\x3f" if (2 * blocks) % 8 else b"")
    return tables + frame + huffman + scan + data + b"\xff\xd9"


def jpeg(width, height, components=3, **apps):
    return b"\xff\xd8" + jpeg_app_segments(**apps) + jpeg_image(width, height, components)


CAMERA_IPTC = [
    (2, 5, "港の正午"), (2, 105, "Главный заголовок"), (2, 25, "гавань"), (2, 25, "λιμάνι"), (2, 25, "港口"),
    (2, 80, "Иван Петров"), (2, 80, "محمد علي"), (2, 116, "© 2023 Иван Петров"),
    (2, 120, "Лодки в гавани в полдень"), (2, 90, "Владивосток"), (2, 95, "Приморский край"),
    (2, 101, "Россия"), (2, 92, "Морской вокзал"),
]

XMP_ONLY = xmp(
    "<dc:title>%s</dc:title>" % alt("서울의 밤") +
    "<dc:description>%s</dc:description>" % alt("नदी के किनारे की रोशनी") +
    "<dc:creator>%s</dc:creator>" % items("Seq", ["김민준", "Ana Souza"]) +
    "<dc:subject>%s</dc:subject>" % items("Bag", ["야경", "도시", "river"]) +
    "<dc:rights>%s</dc:rights>" % alt("CC BY 4.0") +
    "<xmp:Rating>4</xmp:Rating><xmp:CreateDate>2022-11-05T21:15:00+09:00</xmp:CreateDate>"
    "<xmp:CreatorTool>Lightbox 2</xmp:CreatorTool>"
    "<photoshop:Headline>야경</photoshop:Headline><photoshop:City>서울</photoshop:City>"
    "<photoshop:State>서울특별시</photoshop:State><photoshop:Country>대한민국</photoshop:Country>"
    "<Iptc4xmpCore:Location>한강공원</Iptc4xmpCore:Location>"
    "<tiff:Make>FUJIFILM</tiff:Make><tiff:Model>X-T4</tiff:Model>"
    "<exif:FNumber>56/10</exif:FNumber><exif:ExposureTime>1/30</exif:ExposureTime>"
    "<exif:ISOSpeedRatings>%s</exif:ISOSpeedRatings>" % items("Seq", ["3200"]) +
    "<photoshop:ICCProfile>Display P3</photoshop:ICCProfile>")


def make_jpegs():
    camera = tiff(camera_ifd0(), bo=">")
    write_bytes("camera.jpg", jpeg(48, 32, exif=camera, iptc_data=iptc(CAMERA_IPTC),
                                   icc=icc_profile("Studio RGB v2"), jfif_dpi=72))
    write_bytes("xmp-only.jpg", jpeg(24, 16, xmp_data=XMP_ONLY))
    rotated = tiff([entry("Make", ASCII, "NIKON CORPORATION"), entry("Model", ASCII, "NIKON Z 6"),
                    entry("Orientation", SHORT, 6),
                    (TAGS["ExifIFD"], IFD, [entry("DateTimeOriginal", ASCII, "2021:04:10 07:45:12"),
                                            entry("ExposureTime", RATIONAL, [(2, 1)]),
                                            entry("Flash", SHORT, 0x10),
                                            entry("UserComment", UNDEFINED, b"ASCII\0\0\0Tripod, no flash")])])
    write_bytes("rotated.jpg", jpeg(40, 24, components=1, exif=rotated, comment="Lofoten, før soloppgang"))
    # A recovered fragment: the metadata of a photo whose image data is lost,
    # cut off after its first table or damaged into noise.
    head = b"\xff\xd8" + jpeg_app_segments(exif=camera)
    write_bytes("fragment.jpe", head + segment(0xDB, b"\0" + b"\x01" * 64)[:30])
    noise = bytes((i * 73 + 41) % 251 for i in range(600)).replace(b"\xff", b"\x00")
    write_bytes("damaged.jpeg", head + b"\xff\xdb\x00" + noise)


# ---- PNG ---------------------------------------------------------------------


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, bit_depth, colour_type, extra=b"", late=b""):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row = 1 + (width * channels * bit_depth + 7) // 8
    pixels = zlib.compress(b"\0" * (row * height), 9)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", pixels) + late +
            chunk(b"IEND", b""))


def text_chunk(key, text):
    return chunk(b"tEXt", key.encode("latin-1") + b"\0" + text.encode("latin-1"))


def itxt_chunk(key, text):
    return chunk(b"iTXt", key.encode("latin-1") + b"\0\0\0\0\0" + text.encode("utf-8"))


def make_pngs():
    xmp_packet = xmp("<xmp:Rating>5</xmp:Rating><photoshop:City>Kraków</photoshop:City>")
    extra = (chunk(b"pHYs", struct.pack(">IIB", 5906, 5906, 1)) +
             chunk(b"iCCP", b"Wide Gamut v4\0\0" + zlib.compress(icc_profile("Wide Gamut v4", True))) +
             text_chunk("Title", "Sunset over the bay") + text_chunk("Author", "Anna Nowak") +
             itxt_chunk("Description", "Zachód słońca nad zatoką") + itxt_chunk("XML:com.adobe.xmp", xmp_packet.decode("utf-8")))
    late = text_chunk("Copyright", "Public domain")
    write_bytes("rgba.png", png(30, 20, 8, 6, extra, late))
    palette = chunk(b"PLTE", b"\0\0\0\xff\xff\xff") + chunk(b"tRNS", b"\0")
    write_bytes("palette.png", png(17, 9, 4, 3, palette))
    write_bytes("gray16.png", png(5, 3, 16, 0))


# ---- TIFF files and raw camera files ------------------------------------------


def make_tiffs():
    entries, pixels = strip_entries(12, 8, 4, 16, 2, extra=[2])
    entries += [entry("XResolution", RATIONAL, [(118, 1)]), entry("YResolution", RATIONAL, [(118, 1)]),
                entry("ResolutionUnit", SHORT, 3), entry("Artist", ASCII, "Lab Scanner"),
                entry("XPTitle", BYTE, list("Скан №7".encode("utf-16-le") + b"\0\0")),
                entry("Rating", SHORT, 3)]
    write_bytes("scan.tiff", tiff(entries, pixels=pixels))
    entries, pixels = strip_entries(10, 6, 4, 8, 5)
    write_bytes("cmyk.tif", tiff(entries + [entry("Software", ASCII, "Prepress 9")], bo=">", pixels=pixels))


def raw_entries(make, model, width, height):
    """IFD0 of a raw file: a small preview, the camera, and its Exif IFD;
    the sensor data's IFD follows as a sub-IFD or as IFD1. The preview's
    pixels are PREVIEW_PIXELS."""
    thumb, _ = strip_entries(16, 12, 3, 8, 2)
    exif = [entry("ExposureTime", RATIONAL, [(1, 1000)]), entry("FNumber", RATIONAL, [(8, 1)]),
            entry("ISOSpeedRatings", SHORT, 100), entry("DateTimeOriginal", ASCII, "2020:02:29 16:20:00"),
            entry("FocalLength", RATIONAL, [(35, 1)]),
            entry("PixelXDimension", LONG, width), entry("PixelYDimension", LONG, height)]
    return thumb + [entry("NewSubfileType", LONG, 1), entry("Make", ASCII, make), entry("Model", ASCII, model),
                    (TAGS["ExifIFD"], IFD, exif)]


PREVIEW_PIXELS = b"\0" * (16 * 12 * 3)


def sensor_ifd(width, height):
    return [entry("NewSubfileType", LONG, 0), entry("ImageWidth", LONG, width), entry("ImageLength", LONG, height),
            entry("BitsPerSample", SHORT, 14), entry("Compression", SHORT, 1),
            entry("PhotometricInterpretation", SHORT, 32803), entry("SamplesPerPixel", SHORT, 1)]


# Raw formats that are TIFF files as they stand, by extension, with their
# camera: the sensor IFD as a sub-IFD of IFD0, as NEF, DNG, PEF, ARW and
# SRW have it.
TIFF_RAWS = [
    ("nef", "NIKON CORPORATION", "NIKON D850", 8256, 5504),
    ("dng", "Leica Camera AG", "LEICA Q2", 8392, 5624),
    ("pef", "PENTAX", "PENTAX K-1", 7392, 4950),
    ("arw", "SONY", "ILCE-7M3", 6048, 4024),
    ("srw", "SAMSUNG", "NX1", 6480, 4320),
]


def make_raws():
    for ext, make, model, width, height in TIFF_RAWS:
        entries = raw_entries(make, model, width, height) + [(TAGS["SubIFDs"], IFD, sensor_ifd(width, height))]
        if ext == "dng":
            entries.append(entry("DNGVersion", BYTE, [1, 4, 0, 0]))
        write_bytes("camera." + ext, tiff(entries, pixels=PREVIEW_PIXELS))
    # CR2: "CR", version 2.0 and the raw IFD's offset after the header.
    write_bytes("camera.cr2", tiff(raw_entries("Canon", "Canon EOS R5", 8192, 5464), header=b"CR\x02\0\0\0\0\0",
                                   pixels=PREVIEW_PIXELS, chain=[sensor_ifd(8192, 5464)]))
    write_bytes("camera.orf", tiff(raw_entries("OLYMPUS CORPORATION", "E-M1MarkIII", 5184, 3888), magic=0x4F52,
                                   pixels=PREVIEW_PIXELS))
    write_bytes("camera.rw2", tiff(raw_entries("Panasonic", "DC-GH5", 5184, 3888), magic=0x55,
                                   pixels=PREVIEW_PIXELS))
    make_raf()
    make_cr3()


def make_raf():
    """Fujifilm's container: a header, then a JPEG preview holding the EXIF."""
    preview = jpeg(16, 12, exif=tiff(raw_entries("FUJIFILM", "X-T3", 6240, 4160), bo=">", pixels=PREVIEW_PIXELS))
    header = b"FUJIFILMCCD-RAW 0201FF383501" + b"X-T3".ljust(32, b"\0") + b"0100" + b"\0" * 20
    header += struct.pack(">IIIIII", 108, len(preview), 0, 0, 0, 0)
    write_bytes("camera.raf", header.ljust(108, b"\0") + preview)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


CANON_UUID = bytes.fromhex("85c0b687820f11e08111f4ce462b6a48")


def make_cr3():
    """Canon's ISO media file: the TIFF structures of IFD0 and the Exif IFD
    in the boxes CMT1 and CMT2 of a uuid box in "moov"."""
    ifd0 = tiff([entry("Make", ASCII, "Canon"), entry("Model", ASCII, "Canon EOS R6"),
                 entry("Orientation", SHORT, 1)])
    exif = tiff([entry("ExposureTime", RATIONAL, [(1, 60)]), entry("FNumber", RATIONAL, [(4, 1)]),
                 entry("ISOSpeedRatings", SHORT, 800), entry("DateTimeOriginal", ASCII, "2022:06:15 19:05:00"),
                 entry("PixelXDimension", LONG, 5472), entry("PixelYDimension", LONG, 3648)])
    canon = box(b"uuid", CANON_UUID + box(b"CMT1", ifd0) + box(b"CMT2", exif))
    ftyp = box(b"ftyp", b"crx \0\0\0\x01crx isom")
    write_bytes("camera.cr3", ftyp + box(b"moov", canon))


# ---- HEIF and AVIF -------------------------------------------------------------


def heif(brand, coder, properties, primary_props, tiles, extra_items=(), exif=None):
    """An image file of the ISO media family: a primary item (a grid of
    `tiles` coded items when there are tiles) with the properties at the
    indices `primary_props`, each tile with the last property. An Exif item
    points into "mdat"."""
    infos, associations = [], []
    primary = 1
    infos.append(full_box(b"infe", 2, 0, struct.pack(">HH", primary, 0) + (b"grid" if tiles else coder) + b"\0"))
    associations.append((primary, primary_props))
    for tile in range(tiles):
        infos.append(full_box(b"infe", 2, 0, struct.pack(">HH", 2 + tile, 0) + coder + b"\0"))
        associations.append((2 + tile, [len(properties)]))
    for item_id, kind, props in extra_items:
        infos.append(full_box(b"infe", 2, 0, struct.pack(">HH", item_id, 0) + kind + b"\0"))
        associations.append((item_id, props))
    exif_id = 40
    if exif is not None:
        infos.append(full_box(b"infe", 2, 0, struct.pack(">HH", exif_id, 0) + b"Exif\0"))
    ipco = box(b"ipco", b"".join(properties))
    ipma = full_box(b"ipma", 0, 0, struct.pack(">I", len(associations)) + b"".join(
        struct.pack(">HB", item, len(props)) + bytes(0x80 | p for p in props) for item, props in associations))
    hdlr = full_box(b"hdlr", 0, 0, b"\0\0\0\0pict" + b"\0" * 12 + b"\0")
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", primary))
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(infos)) + b"".join(infos))
    exif_data = b"" if exif is None else b"\0\0\0\x06Exif\0\0" + exif

    def meta(mdat_offset):
        iloc = b""
        if exif is not None:
            iloc = full_box(b"iloc", 0, 0, b"\x44\x00" + struct.pack(">HHHHII", 1, exif_id, 0, 1, mdat_offset,
                                                                       len(exif_data)))
        return full_box(b"meta", 0, 0, hdlr + pitm + iloc + iinf + box(b"iprp", ipco + ipma))

    ftyp = box(b"ftyp", brand + b"\0\0\0\0mif1" + brand)
    head = ftyp + meta(0)
    return ftyp + meta(len(head) + 8) + box(b"mdat", exif_data)


def ispe(width, height):
    return full_box(b"ispe", 0, 0, struct.pack(">II", width, height))


def pixi(*bits):
    return full_box(b"pixi", 0, 0, bytes([len(bits)]) + bytes(bits))


def make_heifs():
    # Properties are numbered from 1; the thumbnail's size comes last, where
    # a reader that takes the last size it sees goes wrong.
    props = [ispe(1024, 768), pixi(8, 8, 8), box(b"colr", b"prof" + icc_profile("Phone Camera P3")),
             box(b"irot", b"\x03"), ispe(512, 768)]
    exif = tiff([entry("Make", ASCII, "Apple"), entry("Model", ASCII, "iPhone 13"),
                 (TAGS["ExifIFD"], IFD, [entry("DateTimeOriginal", ASCII, "2023:01:20 10:00:00"),
                                         entry("FNumber", RATIONAL, [(16, 10)])])], bo=">")
    photo = heif(b"heic", b"hvc1", props, [1, 2, 3, 4], tiles=2, exif=exif)
    write_bytes("photo.heic", photo)
    write_bytes("photo.heif", heif(b"mif1", b"hvc1", [ispe(320, 240), pixi(8, 8, 8)], [1, 2], tiles=0))
    alpha = full_box(b"auxC", 0, 0, b"urn:mpeg:mpegB:cicp:systems:auxiliary:alpha\0")
    props = [ispe(640, 360), pixi(10, 10, 10), alpha, pixi(10)]
    write_bytes("photo.avif", heif(b"avif", b"av01", props, [1, 2], tiles=0,
                                   extra_items=[(2, b"av01", [1, 3, 4])]))


# ---- WebP ---------------------------------------------------------------------------


def riff(chunks):
    body = b"WEBP" + b"".join(struct.pack("<4sI", k, len(d)) + d + (b"\0" if len(d) % 2 else b"") for k, d in chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vp8(width, height):
    return b"\x50\x02\x00\x9d\x01\x2a" + struct.pack("<HH", width, height) + b"\0" * 10


def make_webps():
    write_bytes("lossy.webp", riff([(b"VP8 ", vp8(64, 40))]))
    bits = (33 - 1) | ((21 - 1) << 14) | (1 << 28)
    write_bytes("lossless.webp", riff([(b"VP8L", b"\x2f" + struct.pack("<I", bits) + b"\0" * 6)]))
    exif = tiff([entry("Make", ASCII, "Google"), entry("Model", ASCII, "Pixel 7"),
                 (TAGS["ExifIFD"], IFD, [entry("ISOSpeedRatings", SHORT, 50)])])
    canvas = struct.pack("<B3s", 0x10 | 0x08 | 0x04, b"\0") + struct.pack("<I", 99)[:3] + struct.pack("<I", 49)[:3]
    write_bytes("extended.webp", riff([(b"VP8X", canvas), (b"ALPH", b"\0" * 4), (b"VP8 ", vp8(100, 50)),
                                       (b"EXIF", exif), (b"XMP ", xmp("<dc:title>%s</dc:title>" % alt("Ωκεανός")))]))


# ---- GIF, BMP, ICO and CUR ---------------------------------------------------------------


def gif_pixels(count):
    """LZW codes of 3 bits, least significant first: a clear code before
    each pixel keeps the code size from growing."""
    codes = [4, 0] * count + [5]
    value = sum(code << (3 * i) for i, code in enumerate(codes))
    data = value.to_bytes((3 * len(codes) + 7) // 8, "little")
    return b"\x02" + b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b"\0"


def make_gif():
    screen = struct.pack("<HHBBB", 20, 10, 0x80 | (4 << 4) | 1, 0, 0)
    colours = b"\0\0\0\xff\xff\xff\x80\x80\x80\xff\0\0"
    control = b"\x21\xf9\x04\x01\x00\x00\x00\x00"
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, 20, 10, 0) + gif_pixels(200)
    write_bytes("anim.gif", b"GIF89a" + screen + colours + control + image + b"\x3b")


def bmp_info(width, height, bits, header_size=40, alpha_mask=0):
    row = (width * bits + 31) // 32 * 4
    pixels = b"\0" * (row * abs(height))
    if header_size == 12:
        return struct.pack("<IHHHH", 12, width, height, 1, bits), pixels
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, 3 if alpha_mask else 0, len(pixels),
                       3780, 3780, 0, 0)
    if header_size > 40:
        info += struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, alpha_mask) + b"sRGB" + b"\0" * (header_size - 60)
    return info, pixels


def bmp_file(info, pixels, palette=b""):
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def make_bmps():
    write_bytes("truecolour.bmp", bmp_file(*bmp_info(9, -7, 24)))
    info, pixels = bmp_info(6, 4, 32, header_size=124, alpha_mask=0xFF000000)
    write_bytes("alpha.bmp", bmp_file(info, pixels))


def make_icons():
    small, small_pixels = bmp_info(16, 32, 32)
    small_data = small + small_pixels + b"\0" * (4 * 16)
    big = png(256, 256, 1, 0)
    entries = [(16, 16, 32, small_data), (0, 0, 32, big)]
    offset = 6 + 16 * len(entries)
    directory, data = b"", b""
    for width, height, bits, image in entries:
        directory += struct.pack("<BBBBHHII", width, height, 0, 0, 1, bits, len(image), offset + len(data))
        data += image
    write_bytes("app.ico", struct.pack("<HHH", 0, 1, len(entries)) + directory + data)
    info, pixels = bmp_info(32, 64, 1)
    cursor = info + b"\0\0\0\0\xff\xff\xff\0" + pixels + b"\0" * (4 * 32)
    write_bytes("pointer.cur", struct.pack("<HHH", 0, 2, 1) +
                struct.pack("<BBBBHHII", 32, 32, 2, 0, 5, 7, len(cursor), 22) + cursor)


# ---- PSD and XCF: layered images -------------------------------------------------------------------


def pascal(name, align):
    data = bytes([len(name)]) + name
    return data + b"\0" * (-len(data) % align)


def psd_layer(name, unicode_name=None):
    channels = [0, 1, 2]
    record = struct.pack(">iiii", 0, 0, 0, 0) + struct.pack(">H", len(channels))
    record += b"".join(struct.pack(">hI", c, 2) for c in channels)
    extra = struct.pack(">II", 0, 0) + pascal(name.encode("latin-1", "replace"), 4)
    if unicode_name is not None:
        text = unicode_name.encode("utf-16-be")
        luni = struct.pack(">I", len(unicode_name)) + text
        luni += b"\0" * (-len(luni) % 4)
        extra += b"8BIMluni" + struct.pack(">I", len(luni)) + luni
    record += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
    return record, b"\0\0" * len(channels)


def make_psd():
    layers = [psd_layer("Background"), psd_layer("Sky", "Небо"), psd_layer("Text ?", "テキスト")]
    info = struct.pack(">h", -len(layers)) + b"".join(r for r, _ in layers) + b"".join(d for _, d in layers)
    info += b"\0" * (len(info) % 2)
    layer_section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    resources = (photoshop_resource(0x0404, iptc([(2, 5, "Poster draft"), (2, 80, "Studio Nord")])) +
                 photoshop_resource(0x0424, xmp("<xmp:Rating>2</xmp:Rating>")))
    width, height = 30, 20
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 4, height, width, 8, 3)
    image = b"\0\0" + b"\0" * (4 * width * height)
    write_bytes("poster.psd", header + struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources +
                struct.pack(">I", len(layer_section)) + layer_section + image)


def xcf_string(text):
    data = text.encode("utf-8") + b"\0"
    return struct.pack(">I", len(data)) + data


def make_xcf(name, version, base_type, precision, layers):
    """A GIMP image: header, no properties, then its layers (no pixels).
    From version 11 on, offsets are 64-bit."""
    wide = version >= 11
    pointer = ">Q" if wide else ">I"
    head = (b"gimp xcf file\0" if version == 0 else b"gimp xcf v%03d\0" % version)
    head += struct.pack(">III", 96, 64, base_type)
    if version >= 4:
        head += struct.pack(">I", precision)
    head += struct.pack(">II", 0, 0)
    table_size = (len(layers) + 1 + 1) * struct.calcsize(pointer)
    offset = len(head) + table_size
    bodies = []
    for layer_name, layer_type in layers:
        body = struct.pack(">III", 96, 64, layer_type) + xcf_string(layer_name) + struct.pack(">II", 0, 0)
        body += struct.pack(pointer, 0) * 2
        bodies.append(body)
    table = b""
    for body in bodies:
        table += struct.pack(pointer, offset)
        offset += len(body)
    table += struct.pack(pointer, 0) + struct.pack(pointer, 0)
    write_bytes(name, head + table + b"".join(bodies))


def make_xcfs():
    make_xcf("layers.xcf", 11, 0, 150, [("Vordergrund", 1), ("Hintergrund", 0)])
    make_xcf("gray-v3.xcf", 3, 1, 0, [("Layer", 2)])


# ---- SVG: drawings the markup plug-in reads ---------------------------------


SVG_SIZED = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="210mm" height="297mm" viewBox="0 0 100 100">
  <title>Карта метро</title>
  <desc>Схема линий, 2024</desc>
  <style>.line { stroke: red; }</style>
  <text x="10" y="20">Сокольническая</text>
</svg>
"""

# A DOCTYPE with an entity (as some editors write them) and a size from the
# viewBox only; the entity is never expanded.
SVG_VIEWBOX = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY ns_svg "http://www.w3.org/2000/svg">
]>
<svg xmlns="&ns_svg;" width="100%" viewBox="0,0,640.4,480">
  <metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/">
    <rdf:Description><dc:creator>Grafik Studio</dc:creator></rdf:Description></rdf:RDF></metadata>
  <script>alert("no text")</script>
  <g><text>Legende</text></g>
</svg>
"""


def make_svgs():
    write_bytes("metro.svg", SVG_SIZED.encode("utf-8"))
    write_bytes("viewbox.svg", SVG_VIEWBOX.encode("utf-8"))


# ---- The whole set ------------------------------------------------------------------------------------------


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    make_jpegs()
    make_pngs()
    make_tiffs()
    make_raws()
    make_heifs()
    make_webps()
    make_gif()
    make_bmps()
    make_icons()
    make_psd()
    make_xcfs()
    make_svgs()


if __name__ == "__main__":
    main()
