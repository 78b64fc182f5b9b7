#!/usr/bin/env python3
"""Writes the tag and Finder-information fixtures of the field tests.

Property lists come from Python's plistlib (an independent writer); the
AppleDouble, AFP_AfpInfo and AFP metadata images are laid out here from their
published formats. Run from this directory; the output is checked in.
"""

import plistlib
import random
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent
TAGS_NAME = b"com.apple.metadata:_kMDItemUserTags"
CAP = 64 * 1024

# ---- Tag lists ---------------------------------------------------------------

TAG_LISTS = {
    "three": ["Important", "Project Alpha", "Work\n4"],
    "empty_array": [],
    "dict_root": {"Important": "Red"},
    "number_middle": ["Red", 7, "Blue"],
    "blank_only": ["   ", "Alpha", "  ", "Beta"],
    "nul_string": ["Before\0After", "Next"],
    "utf16": ["Caf\u00e9 \u00dcber", "\u65e5\u672c"],
}


def bplist(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)


def nested_arrays(levels):
    """A binary property list of `levels` arrays, each holding the next."""
    ref = 1 if levels < 0x100 else 2 if levels < 0x10000 else 4
    body = bytearray(b"bplist00")
    offsets = []
    for i in range(levels):
        offsets.append(len(body))
        body += b"\xa0" if i == levels - 1 else b"\xa1" + (i + 1).to_bytes(ref, "big")
    table = len(body)
    off = 1 if table < 0x100 else 2 if table < 0x10000 else 4
    for o in offsets:
        body += o.to_bytes(off, "big")
    body += bytes(6) + bytes([off, ref]) + struct.pack(">QQQ", levels, 0, table)
    return bytes(body)


def deepest_within_cap():
    levels = CAP // 5
    while len(nested_arrays(levels)) > CAP:
        levels -= 100
    return nested_arrays(levels)


def random_bytes():
    rng = random.Random(20240611)
    return bytes(rng.randrange(256) for _ in range(200))

# ---- Finder information ----------------------------------------------------------

# Finder flags bytes 8 and 9 and the colour they carry.
LABELS = {"000c": b"\x00\x0c", "000e": b"\x00\x0e", "0001": b"\x00\x01", "fff1": b"\xff\xf1"}


def finder_info(flags=b"\x00\x00"):
    return b"TEXTttxt" + flags + bytes(22)

# ---- AppleDouble version 2 ---------------------------------------------------------

AD_MAGIC = 0x00051607
AD_VERSION = 0x00020000


def appledouble(finfo=None, attrs=(), filler=b"Mac OS X        ", resource=b""):
    """The layout macOS writes: Finder information entry at 50 holding the
    extended-attribute block, then the resource fork entry."""
    finfo = finfo if finfo is not None else bytes(32)
    records = b""
    data = b""
    data_start = 50 + 32 + 2 + 36 + sum((11 + len(n) + 1 + 3) & ~3 for n, _ in attrs)
    for name, value in attrs:
        rec = struct.pack(">IIHB", data_start + len(data), len(value), 0, len(name) + 1) + name + b"\0"
        records += rec + bytes(((len(rec) + 3) & ~3) - len(rec))
        data += value
    total = data_start + len(data)
    attr_header = struct.pack(">4sIIII12sHH", b"ATTR", 0, total, data_start, len(data), bytes(12), 0, len(attrs))
    fi_entry = finfo + b"\0\0" + attr_header + records + data
    header = struct.pack(">II16sH", AD_MAGIC, AD_VERSION, filler, 2)
    header += struct.pack(">III", 9, 50, len(fi_entry))
    header += struct.pack(">III", 2, 50 + len(fi_entry), len(resource))
    return header + fi_entry + resource


def afp_metadata(finfo):
    """The AppleDouble image an AFP file service keeps as its metadata
    attribute: Finder information, file dates and AFP file information."""
    entries = [(9, finfo), (8, bytes(16)), (14, bytes(4))]
    offset = 26 + 12 * len(entries)
    table = b""
    body = b""
    for eid, data in entries:
        table += struct.pack(">III", eid, offset + len(body), len(data))
        body += data
    return struct.pack(">II16sH", AD_MAGIC, AD_VERSION, b"Netatalk        ", len(entries)) + table + body


def afp_info(finfo):
    """The 60-byte AFP_AfpInfo stream: signature, version, reserved, backup
    time, Finder information, ProDOS information, reserved."""
    return struct.pack(">IIII", 0x41465000, 0x00000100, 0, 0x80000000) + finfo + bytes(12)

# ---- Malformed images --------------------------------------------------------------


def patched(image, offset, fmt, *values):
    b = bytearray(image)
    struct.pack_into(fmt, b, offset, *values)
    return bytes(b)


def hostile_images():
    tags = bplist(TAG_LISTS["three"])
    good = appledouble(attrs=[(TAGS_NAME, tags)])
    first_record = 50 + 32 + 2 + 36
    return {
        "bad_magic": patched(good, 0, ">I", 0x00051600),
        "truncated_header": good[:20],
        "entry_table_beyond": patched(good, 24, ">H", 1000),
        "finderinfo_beyond": patched(good, 26 + 8, ">I", len(good)),
        "finderinfo_offset_wraps": patched(good, 26 + 4, ">II", 0xFFFFFFF0, 0x20),
        "attr_count_huge": patched(good, 50 + 34 + 34, ">H", 0xFFFF),
        "attr_data_beyond": patched(good, first_record, ">I", len(good)),
        "attr_offset_wraps": patched(good, first_record, ">II", 0xFFFFFFF0, 0x20),
        "attr_name_unterminated": patched(good, first_record + 11 + len(TAGS_NAME), ">B", ord("x")),
        "attr_name_beyond": patched(good, first_record + 10, ">B", 255),
        "tags_over_cap": appledouble(attrs=[(TAGS_NAME, bytes(CAP + 1))]),
    }


def write(name, data):
    (HERE / name).write_bytes(data)


def main():
    for case, value in TAG_LISTS.items():
        write(f"tags_{case}.bplist", bplist(value))
        write(f"ad_tags_{case}.ad", appledouble(attrs=[(TAGS_NAME, bplist(value))]))
    write("tags_random.bin", random_bytes())
    write("ad_tags_random.ad", appledouble(attrs=[(TAGS_NAME, random_bytes())]))
    write("tags_deep_at_cap.bplist", deepest_within_cap())
    write("ad_tags_deep_at_cap.ad", appledouble(attrs=[(TAGS_NAME, deepest_within_cap())]))
    write("ad_tags_empty_entry.ad", appledouble(attrs=[(TAGS_NAME, b"")]))
    write("ad_no_attributes.ad", appledouble())
    write("ad_other_attribute.ad", appledouble(attrs=[(b"com.apple.lastuseddate#PS", bytes(16))]))
    for case, flags in LABELS.items():
        write(f"ad_label_{case}.ad", appledouble(finfo=finder_info(flags), resource=b"\0" * 286))
        write(f"afpinfo_{case}.bin", afp_info(finder_info(flags)))
        write(f"afpmeta_{case}.bin", afp_metadata(finder_info(flags)))
        write(f"finderinfo_{case}.bin", finder_info(flags))
    write("ad_label_and_tags.ad",
          appledouble(finfo=finder_info(LABELS["000c"]), attrs=[
              (b"com.apple.lastuseddate#PS", bytes(16)), (TAGS_NAME, bplist(TAG_LISTS["three"]))]))
    for case, image in hostile_images().items():
        write(f"hostile_{case}.ad", image)


if __name__ == "__main__":
    main()
