#!/usr/bin/env python3
"""Makes the fixtures of the archive plug-in, each with its expected fields,
in tests/data/plugins/archive/:

    python3 samples/make_archive_samples.py

zip and tar (plain and compressed) come from Python's zipfile and tarfile;
cpio, ar, deb, rpm, iso, cab and rar are written here byte by byte from
their formats' layouts (no tool on a Debian system writes the last three);
7z and the encrypted zip come from 7z (p7zip-full), tar.zst and the zst
file from zstd. The bounds get their own archives: a tar.zst whose 300 MiB
member outruns the decompression budget, a tar.gz with a name longer than
any path, and hostile headers with negative and huge sizes. Single
compressed files whose size is recorded (xz indexes of several streams and
blocks, zstd frames with and without content sizes) or counted (gzip of two
members, bzip2 of two streams), and records that lie, each size as xz, zstd,
gzip or bzip2 decompress the file (Debian's xz-utils, zstd, gzip, bzip2).
The output is kept in the repository; run this again only after changing
it. It is the same on every run but for the encrypted archives, whose salts
7z draws at random.
"""

import bz2
import gzip
import io
import json
import lzma
import os
import random
import shutil
import struct
import subprocess
import tarfile
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "plugins", "archive")
RELATIVE = "tests/data/plugins/archive/"

# Every member gets this time stamp, so that the output does not change.
STAMP = 1709285400  # 2024-03-01 09:30:00 UTC
ZIP_STAMP = (2024, 3, 1, 9, 30, 0)

# Names in three scripts, in folders: what a search must find inside.
MEMBERS = [
    ("docs/Отчёт за квартал.txt", "Выручка выросла на двенадцать процентов.\n" * 3),
    ("docs/会議のメモ.txt", "次の会議は月曜日です。\n" * 4),
    ("docs/Σημειώσεις.md", "# Σημειώσεις\n\nΤο αντίγραφο ασφαλείας τρέχει κάθε βράδυ.\n"),
    ("src/main.c", "int main(void) { return 0; }\n"),
    ("README", "Quarterly material, see docs/.\n"),
]
# Formats without folders (ar, cab) hold the names alone.
FLAT = [(name.rsplit("/", 1)[-1], text) for name, text in MEMBERS]


def encoded(members):
    return [(name, text.encode("utf-8")) for name, text in members]


def total(members):
    return sum(len(data) for _, data in members)


def path_of(name):
    return os.path.join(OUT, name)


def write_bytes(name, data):
    with open(path_of(name), "wb") as f:
        f.write(data)


def write_expect(expect_name, fixture, fields, **extra):
    expect = {"file": RELATIVE + fixture}
    expect.update(extra)
    expect.update(fields)
    with open(path_of(expect_name + ".expect.json"), "w", encoding="utf-8") as f:
        json.dump(expect, f, ensure_ascii=False, indent=2)
        f.write("\n")


def listing(names, size, security="None"):
    """The fields of a whole listing: every name, the count and the size."""
    equals = {"ZOLTMDTextContent": "\n".join(names), "ZOLTMDFSNodeCount": len(names)}
    if size is not None:
        equals["ZOLTMDLogicalSize"] = size
    if security is not None:
        equals["ZOLTMDSecurityMethod"] = security
    return {"equals": equals}


def unordered(fields):
    """A listing whose order is the writing tool's: each name, in any order."""
    equals = dict(fields["equals"])
    names = equals.pop("ZOLTMDTextContent").split("\n")
    return {"equals": equals, "contains": {"ZOLTMDTextContent": names}}


def expect_listing(fixture, members, **extra):
    data = encoded(members)
    write_expect(fixture.replace(".", "_"), fixture, listing([n for n, _ in data], total(data)), **extra)


# ---- zip and tar, by Python's modules -----------------------------------

def make_zip(fixture, members, directories=()):
    with zipfile.ZipFile(path_of(fixture), "w") as z:
        for name in directories:
            z.writestr(zipfile.ZipInfo(name, ZIP_STAMP), b"")
        for name, data in encoded(members):
            info = zipfile.ZipInfo(name, ZIP_STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    names = list(directories) + [n for n, _ in encoded(members)]
    return names


def tar_bytes(members, compression=""):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:" + compression, format=tarfile.PAX_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(data), STAMP, 0o644
            t.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def deterministic_gzip(data):
    return gzip.compress(data, mtime=0)


def make_zip_family():
    names = make_zip("members.zip", MEMBERS, directories=["docs/", "src/"])
    write_expect("members_zip", "members.zip", listing(names, total(encoded(MEMBERS))))
    write_expect("members_zip_text_limit", "members.zip",
                 {"equals": {"ZOLTMDFSNodeCount": len(names)},
                  "contains": {"ZOLTMDTextContent": ["docs/\nsrc/\n"]},
                  "max_bytes": {"ZOLTMDTextContent": 20}},
                 cfg={"text_limit": 20})
    jar = [("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: org.example.Report\n"),
           ("org/example/Report.class", "\u00ca\u00fe\u00ba\u00be"),
           ("org/example/messages_ru.properties", "title=Отчёт\n")]
    make_zip("report.jar", jar)
    expect_listing("report.jar", jar)
    # An archive with no member at all: the end record alone.
    zipfile.ZipFile(path_of("empty.zip"), "w").close()
    empty = listing([], 0)
    del empty["equals"]["ZOLTMDTextContent"]
    write_expect("empty_zip", "empty.zip", empty, absent=["ZOLTMDTextContent"])


def make_tar_family():
    data = encoded(MEMBERS)
    names = [n for n, _ in data]
    plain = tar_bytes(data)
    write_bytes("members.tar", plain)
    variants = [
        ("members.tar.gz", deterministic_gzip(plain)),
        ("members.tgz", deterministic_gzip(plain)),
        ("members.tar.bz2", bz2.compress(plain)),
        ("members.tar.xz", lzma.compress(plain)),
        ("members.txz", lzma.compress(plain)),
        ("members.tar.zst", zstd(plain)),
    ]
    for fixture, content in variants:
        write_bytes(fixture, content)
    for fixture in ["members.tar"] + [v[0] for v in variants]:
        write_expect(fixture.replace(".", "_"), fixture, listing(names, total(data)))


def zstd(data, *options):
    """zstd from a pipe, which records no content size unless told it."""
    return subprocess.run(["zstd", "-q", "-19", "-c", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


# ---- single compressed files ---------------------------------------------

def make_single_files():
    text = "Backups run nightly; snapshots are kept for ninety days.\n".encode("utf-8") * 20
    # gzip keeps the original name (FNAME) as the bytes of the file name it
    # compressed, UTF-8 here.
    buffer = io.BytesIO()
    with gzip.GzipFile("Ночной отчёт.txt".encode("utf-8"), "wb", fileobj=buffer, mtime=STAMP) as g:
        g.write(text)
    write_bytes("nightly.log.gz", buffer.getvalue())
    singles = [("nightly.log.gz", "Ночной отчёт.txt"),
               ("unnamed.txt.gz", "unnamed.txt"),
               ("notes.txt.bz2", "notes.txt"),
               ("notes.txt.xz", "notes.txt"),
               ("notes.txt.zst", "notes.txt")]
    write_bytes("unnamed.txt.gz", deterministic_gzip(text))
    write_bytes("notes.txt.bz2", bz2.compress(text))
    write_bytes("notes.txt.xz", lzma.compress(text))
    write_bytes("notes.txt.zst", zstd(text))
    for fixture, inner in singles:
        write_expect(fixture.replace(".", "_"), fixture, listing([inner], len(text)))
    # Zeros look like the end blocks of an empty tar, but they are a file.
    zeros = bytes(1 << 20)
    write_bytes("zeros.bin.gz", deterministic_gzip(zeros))
    write_expect("zeros_bin_gz", "zeros.bin.gz", listing(["zeros.bin"], len(zeros)))


# ---- sizes that single compressed files record ---------------------------

def log_lines(count):
    """Text that compresses into blocks of literals and matches alike."""
    return "".join("Line %05d: the backup of host %02d finished at %02d:%02d.\n" % (i, i * 7 % 97, i % 24, i * 13 % 60)
                   for i in range(count)).encode("ascii")


def noise(size, seed):
    """Bytes no compressor shrinks: stored xz chunks, raw zstd blocks."""
    return random.Random(seed).randbytes(size)


def decompressed_by(program):
    """What a decompressing tool makes of some data: the independent readers
    every expected size below is checked against."""
    return lambda data: subprocess.run([program, "-dc"], input=data, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, check=True).stdout


def inflated_member(data):
    """The first gzip member's data, its trailer unread (a header of ten
    bytes, as deterministic_gzip writes it)."""
    return zlib.decompressobj(-zlib.MAX_WBITS).decompress(data[10:])


def xz_with_index_size(stream, uncompressed):
    """A one-block xz stream whose index records `uncompressed` bytes, its
    CRC32s made to match: a lie only the blocks themselves tell."""
    backward = (struct.unpack("<I", stream[-8:-4])[0] + 1) * 4
    index = stream[-12 - backward:-12]
    assert index[0] == 0 and index[1] == 1, "one record expected"

    def vli(data, at):
        value, shift = 0, 0
        while True:
            byte = data[at]
            value |= (byte & 0x7F) << shift
            at, shift = at + 1, shift + 7
            if not byte & 0x80:
                return value, at

    def vli_bytes(value):
        out = bytearray()
        while value >= 0x80:
            out.append(value & 0x7F | 0x80)
            value >>= 7
        return bytes(out + bytes([value]))

    unpadded, _ = vli(index, 2)
    body = b"\0\1" + vli_bytes(unpadded) + vli_bytes(uncompressed)
    body += b"\0" * (-len(body) % 4)
    body += struct.pack("<I", zlib.crc32(body))
    flags = stream[-4:-2]
    footer_fields = struct.pack("<I", len(body) // 4 - 1) + flags
    footer = struct.pack("<I", zlib.crc32(footer_fields)) + footer_fields + b"YZ"
    return stream[:-12 - backward] + body + footer


def zstd_with_content_size(frame, size):
    """A zstd frame whose 4-byte content size field says `size`."""
    descriptor = frame[4]
    assert descriptor >> 6 == 2 and not descriptor & 0x23, "a windowed frame with a 4-byte size expected"
    return frame[:6] + struct.pack("<I", size) + frame[10:]


def sized_zstd(data, *options):
    """A frame that records its content size, as zstd writes from a file."""
    return zstd(data, "--stream-size=%d" % len(data), *options)


def skippable_frame(payload):
    return struct.pack("<II", 0x184D2A50, len(payload)) + payload


def make_recorded_sizes():
    # xz: three streams with padding between and after, under three checks
    # and with the filters xz may put before LZMA2 (delta, x86); the last
    # stream's noise makes stored chunks. Blocks of 4 KiB in one stream, by xz.
    streams = (lzma.compress(log_lines(400))
               + b"\0" * 8
               + lzma.compress(log_lines(300), check=lzma.CHECK_CRC32,
                               filters=[{"id": lzma.FILTER_DELTA, "dist": 2}, {"id": lzma.FILTER_LZMA2, "preset": 1}])
               + lzma.compress(noise(6000, 1), check=lzma.CHECK_SHA256,
                               filters=[{"id": lzma.FILTER_X86}, {"id": lzma.FILTER_LZMA2}])
               + b"\0" * 4)
    blocks = subprocess.run(["xz", "-T1", "--block-size=4KiB", "-c"], input=log_lines(300),
                            stdout=subprocess.PIPE, check=True).stdout
    # zstd: a frame of 32 KiB windows, so of full 32 KiB blocks, a skippable
    # frame and a frame of noise in raw blocks; frames that record no size.
    window_text = log_lines(2000)[:96 << 10]
    assert len(window_text) == 96 << 10
    windowed = sized_zstd(window_text, "--zstd=wlog=15")
    frames = windowed + skippable_frame(b"index: none") + sized_zstd(noise(3000, 2))
    unsized = sized_zstd(log_lines(200)) + zstd(log_lines(100))
    # gzip: two members; a trailer that lies; zeros after the trailer.
    one = deterministic_gzip(log_lines(200))
    lying_trailer = one[:-4] + struct.pack("<I", len(log_lines(200)) + 5000)
    recorded = [
        ("streams.txt.xz", streams, decompressed_by("xz")),
        ("blocks.txt.xz", blocks, decompressed_by("xz")),
        ("frames.txt.zst", frames, decompressed_by("zstd")),
        ("unsized.txt.zst", unsized, decompressed_by("zstd")),
        ("members.txt.gz", one + deterministic_gzip(log_lines(100)), gzip.decompress),
        ("lying-trailer.txt.gz", lying_trailer, inflated_member),
        ("padded.txt.gz", one + b"\0" * 512, gzip.decompress),
        ("streams.txt.bz2", bz2.compress(log_lines(200)) + bz2.compress(log_lines(100)), decompressed_by("bzip2")),
    ]
    for fixture, data, reader in recorded:
        write_bytes(fixture, data)
        size = len(reader(data))
        write_expect(fixture.replace(".", "_").replace("-", "_"), fixture, listing([fixture.rsplit(".", 1)[0]], size))

    # Records that lie, CRC32s and all: the data's own layout refutes them
    # or, for zstd's compressed blocks, cannot fix them (half the size), and
    # the data is counted, as it always was: to its true size where the
    # decoder lets the lie pass (zstd's, on a size one byte larger than its
    # blocks can make), else to a broken stream. A mebibyte of data, more
    # than the format probe decodes, so that the records are read before
    # the decoder reaches the lie.
    sparse = (b"\0" * 1023 + b"x") * 1024
    sparse_windowed = sized_zstd(sparse, "--zstd=wlog=15")
    lies = [
        ("lying-index.bin.xz", xz_with_index_size(lzma.compress(sparse), len(sparse) + 1000), "xz"),
        ("lying-large.bin.zst", zstd_with_content_size(sparse_windowed, len(sparse) + 1), "zstd"),
        ("lying-small.bin.zst", zstd_with_content_size(sparse_windowed, 100), "zstd"),
        ("lying-half.bin.zst", zstd_with_content_size(sparse_windowed, len(sparse) // 2), "zstd"),
    ]
    for fixture, data, program in lies:
        write_bytes(fixture, data)
        try:
            fields, extra = listing([fixture.rsplit(".", 1)[0]], len(decompressed_by(program)(data))), {}
        except subprocess.CalledProcessError:
            fields, extra = {}, {"plugin_fails": True, "absent": ["ZOLTMDTextContent", "ZOLTMDFSNodeCount"]}
        write_expect(fixture.replace(".", "_").replace("-", "_"), fixture, fields, **extra)


# ---- 7z and the encrypted ones, by 7z ------------------------------------

def run_7z(archive, args, members):
    with tempfile.TemporaryDirectory() as tree:
        for name, data in members:
            path = os.path.join(tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (STAMP, STAMP))
        target = os.path.abspath(path_of(archive))
        if os.path.exists(target):
            os.remove(target)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        subprocess.run(["7z", "a", "-bd", "-y"] + args + [target] + [n for n, _ in members],
                       cwd=tree, env=env, stdout=subprocess.DEVNULL, check=True)


def make_7z_family():
    data = encoded(MEMBERS)
    names = [n for n, _ in data]
    # 7z orders the members as it walks the folders.
    run_7z("members.7z", ["-t7z"], data)
    write_expect("members_7z", "members.7z", unordered(listing(names, total(data))))
    # Members encrypted, names readable.
    run_7z("encrypted.zip", ["-tzip", "-psecret", "-mem=ZipCrypto"], data)
    write_expect("encrypted_zip", "encrypted.zip",
                 unordered(listing(names, total(data), security="Password Encrypted")))
    run_7z("encrypted-members.7z", ["-t7z", "-psecret"], data)
    write_expect("encrypted_members_7z", "encrypted-members.7z",
                 unordered(listing(names, total(data), security="Password Encrypted")))
    # The member list itself encrypted: nothing shows but that.
    run_7z("encrypted-list.7z", ["-t7z", "-psecret", "-mhe=on"], data)
    write_expect("encrypted_list_7z", "encrypted-list.7z",
                 {"equals": {"ZOLTMDSecurityMethod": "Password Encrypted"}},
                 absent=["ZOLTMDTextContent", "ZOLTMDFSNodeCount"])


# ---- cpio, ar, deb and rpm, by their layouts -----------------------------

def cpio_newc(members):
    """The "new ASCII" cpio format that rpm and the initramfs use."""
    out = bytearray()

    def entry(ino, name, data, mode):
        raw = name.encode("utf-8") + b"\0"
        fields = [ino, mode, 0, 0, 1, STAMP, len(data), 0, 0, 0, 0, len(raw), 0]
        out.extend(b"070701" + b"".join(b"%08X" % v for v in fields) + raw)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (name, data) in enumerate(members, 1):
        entry(ino, name, data, 0o100644)
    entry(0, "TRAILER!!!", b"", 0)
    return bytes(out)


def ar_archive(members):
    """System V (GNU) ar: names up to 15 bytes end in "/", longer ones go
    to the "//" table and are named by their offset there."""
    table = bytearray()
    headers = []
    for name, data in members:
        raw = name.encode("utf-8")
        if len(raw) < 16:
            field = raw + b"/"
        else:
            field = b"/%d" % len(table)
            table.extend(raw + b"/\n")
        headers.append((field, data))
    out = bytearray(b"!<arch>\n")

    def member(field, data):
        out.extend(b"%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (field, STAMP, 0, 0, 0o100644, len(data)))
        out.extend(data)
        if len(data) % 2:
            out.extend(b"\n")

    if table:
        member(b"//", bytes(table))
    for field, data in headers:
        member(field, data)
    return bytes(out)


def ar_plain(members):
    """ar as dpkg writes a package: short names without the "/"."""
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out.extend(b"%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name.encode(), STAMP, 0, 0, 0o100644, len(data)))
        out.extend(data)
        if len(data) % 2:
            out.extend(b"\n")
    return bytes(out)


def rpm_header_section(padded):
    """An rpm header structure with no entries: magic, reserved, counts."""
    section = b"\x8e\xad\xe8\x01" + b"\0" * 4 + struct.pack(">II", 0, 0)
    return section + (b"\0" * (-len(section) % 8) if padded else b"")


def rpm_package(payload):
    lead = struct.pack(">4sBBHH66sHH16s", b"\xed\xab\xee\xdb", 3, 0, 0, 1,
                       b"report-tools-1.0-1", 1, 5, b"\0" * 16)
    return lead + rpm_header_section(True) + rpm_header_section(False) + payload


def make_unix_family():
    data = encoded(MEMBERS)
    write_bytes("members.cpio", cpio_newc(data))
    expect_listing("members.cpio", MEMBERS)

    long_name = "Квартальный отчёт отдела продаж.txt"
    ar_members = FLAT + [(long_name, "Продажи выросли.\n")]
    write_bytes("members.ar", ar_archive(encoded(ar_members)))
    expect_listing("members.ar", ar_members)

    control = tar_bytes([("./control", b"Package: report-tools\nVersion: 1.0-1\nArchitecture: all\n")], "xz")
    payload = tar_bytes([("./usr/share/doc/report-tools/README", b"Report tools.\n"),
                         ("./usr/bin/report", b"#!/bin/sh\necho report\n")], "xz")
    deb = [("debian-binary", b"2.0\n"), ("control.tar.xz", control), ("data.tar.xz", payload)]
    write_bytes("report-tools_1.0-1_all.deb", ar_plain(deb))
    write_expect("report_tools_deb", "report-tools_1.0-1_all.deb", listing([n for n, _ in deb], total(deb)))

    rpm_members = [("./usr/bin/report", b"#!/bin/sh\necho report\n"),
                   ("./usr/share/doc/report-tools/Отчёт.txt", "Отчёт готов.\n".encode("utf-8"))]
    write_bytes("report-tools-1.0-1.noarch.rpm", rpm_package(deterministic_gzip(cpio_newc(rpm_members))))
    write_expect("report_tools_rpm", "report-tools-1.0-1.noarch.rpm",
                 listing([n for n, _ in rpm_members], total(rpm_members)))


# ---- iso, cab and rar, by their layouts ----------------------------------

SECTOR = 2048


def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def iso_record(name, extent, size, directory):
    when = bytes([124, 3, 1, 9, 30, 0, 0])  # years since 1900 ... GMT offset
    body = (both32(extent) + both32(size) + when + bytes([2 if directory else 0, 0, 0]) + both16(1)
            + bytes([len(name)]) + name)
    record = bytes([33 + len(name) + (1 - len(name) % 2)]) + b"\0" + body
    return record + (b"\0" if len(name) % 2 == 0 else b"")


def iso_image(files):
    """ISO 9660 level 1: a root holding a folder DOCS holding the files;
    upper-case 8.3 names, as the standard has them."""
    root, docs, first_file = 20, 21, 22
    extents = []
    at = first_file
    for _, data in files:
        extents.append(at)
        at += max(1, -(-len(data) // SECTOR))
    total_sectors = at

    def directory(self_extent, parent_extent, entries):
        out = iso_record(b"\0", self_extent, SECTOR, True) + iso_record(b"\1", parent_extent, SECTOR, True)
        for entry in entries:
            out += entry
        return out.ljust(SECTOR, b"\0")

    root_dir = directory(root, root, [iso_record(b"DOCS", docs, SECTOR, True)])
    docs_dir = directory(docs, root, [iso_record(name.encode() + b";1", extent, len(data), False)
                                      for (name, data), extent in zip(files, extents)])
    path_le = b"\1\0" + struct.pack("<IH", root, 1) + b"\0\0" + b"\4\0" + struct.pack("<IH", docs, 1) + b"DOCS"
    path_be = b"\1\0" + struct.pack(">IH", root, 1) + b"\0\0" + b"\4\0" + struct.pack(">IH", docs, 1) + b"DOCS"
    date = b"2024030109300000\0"
    pvd = (b"\1CD001\1\0" + b"LINUX".ljust(32) + b"QUARTERLY".ljust(32) + b"\0" * 8 + both32(total_sectors)
           + b"\0" * 32 + both16(1) + both16(1) + both16(SECTOR) + both32(len(path_le))
           + struct.pack("<II", 18, 0) + struct.pack(">II", 19, 0) + iso_record(b"\0", root, SECTOR, True)
           + b" " * 128 * 4 + b" " * 37 * 3 + date * 2 + b"0" * 16 + b"\0" + date + b"\1\0")
    terminator = b"\xffCD001\1"
    image = b"\0" * (16 * SECTOR) + pvd.ljust(SECTOR, b"\0") + terminator.ljust(SECTOR, b"\0")
    image += path_le.ljust(SECTOR, b"\0") + path_be.ljust(SECTOR, b"\0") + root_dir + docs_dir
    for _, data in files:
        image += data.ljust(max(1, -(-len(data) // SECTOR)) * SECTOR, b"\0")
    return image


def make_iso():
    files = [("REPORT.TXT", b"Quarterly report.\n"), ("BACKUP.LOG", b"Backups ran nightly.\n")]
    write_bytes("disc.iso", iso_image(files))
    # The root directory is a record of the image too, named ".".
    names = [".", "DOCS"] + ["DOCS/" + name for name, _ in files]
    write_expect("disc_iso", "disc.iso", listing(names, total(files)))


def cabinet(files):
    """A Microsoft cabinet of one uncompressed folder; names flagged UTF-8."""
    data = b"".join(d for _, d in files)
    entries = bytearray()
    offset = 0
    for name, content in files:
        entries += struct.pack("<IIHHHH", len(content), offset, 0, 0x5861, 0x4bc0, 0x80) + name + b"\0"
        offset += len(content)
    header_size, folder_size = 36, 8
    files_at = header_size + folder_size
    data_at = files_at + len(entries)
    block = struct.pack("<IHH", 0, len(data), len(data)) + data
    size = data_at + len(block)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, size, 0, files_at, 0, 3, 1, 1, len(files), 0, 0x1234, 0)
    folder = struct.pack("<IHH", data_at, 1, 0)
    return header + folder + bytes(entries) + block


def make_cab():
    files = encoded(FLAT)
    write_bytes("members.cab", cabinet([(n.encode("utf-8"), d) for n, d in files]))
    write_expect("members_cab", "members.cab", listing([n for n, _ in files], total(files)))


def rar_block(kind, flags, body):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head


def rar_archive(members):
    """RAR 4 with stored members; a name with the Unicode flag and no NUL in
    it is UTF-8."""
    out = b"Rar!\x1a\x07\x00" + rar_block(0x73, 0, b"\0" * 6)
    for name, data in members:
        raw = name.encode("utf-8")
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data), 0x58614BC0, 20, 0x30,
                           len(raw), 0o100644) + raw
        out += rar_block(0x74, 0x8000 | 0x0200, body) + data
    return out + rar_block(0x7B, 0x4000, b"")


def make_rar():
    files = encoded(FLAT)
    write_bytes("members.rar", rar_archive(files))
    write_expect("members_rar", "members.rar", listing([n for n, _ in files], total(files)))


# ---- the bounds and hostile headers --------------------------------------

class Zeros(io.RawIOBase):
    def __init__(self, size):
        self.left = size

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), self.left)
        buffer[:n] = bytes(n)
        self.left -= n
        return n


def make_bounds():
    # 300 MiB of zeros between two members: past the decompression budget,
    # so the member after them is never reached.
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, size, content in [("before.txt", 4, io.BytesIO(b"one\n")),
                                    ("zeros.bin", 300 << 20, Zeros(300 << 20)),
                                    ("after.txt", 4, io.BytesIO(b"two\n"))]:
            info = tarfile.TarInfo(name)
            info.size, info.mtime = size, STAMP
            t.addfile(info, content)
    write_bytes("decompression-bomb.tar.zst", zstd(buffer.getvalue()))
    write_expect("decompression_bomb_tar_zst", "decompression-bomb.tar.zst",
                 {"equals": {"ZOLTMDFSNodeCount": 2, "ZOLTMDTextContent": "before.txt\nzeros.bin"}},
                 absent=["ZOLTMDSecurityMethod"])

    # A name longer than any path: the listing ends before it.
    members = [("first.txt", b"1\n"), ("x" * 5000, b"2\n"), ("last.txt", b"3\n")]
    write_bytes("long-name.tar.gz", deterministic_gzip(tar_bytes(members)))
    write_expect("long_name_tar_gz", "long-name.tar.gz",
                 {"equals": {"ZOLTMDFSNodeCount": 1, "ZOLTMDTextContent": "first.txt"}},
                 absent=["ZOLTMDSecurityMethod"])


def tar_header(name, size_field):
    """A ustar header with `size_field` as its 12 raw size bytes."""
    header = bytearray(512)
    header[0:len(name)] = name
    header[100:108] = b"0000644\0"
    header[108:116] = header[116:124] = b"0000000\0"
    header[124:136] = size_field
    header[136:148] = b"%011o\0" % STAMP
    header[148:156] = b" " * 8
    header[156:157] = b"0"
    header[257:265] = b"ustar\x0000"
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header)


def zip64_sizes(members):
    """A stored zip whose members declare the sizes given, in zip64 extra
    fields, whatever data they hold."""
    body, directory = b"", b""
    for name, declared, data in members:
        raw = name.encode()
        extra = struct.pack("<HHQQ", 1, 16, declared, len(data))
        fixed = (45, 0, 0, 0x4BC0, 0x5861, zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF, len(raw), len(extra))
        directory += (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, *fixed, 0, 0, 0, 0o100644 << 16, len(body))
                      + raw + extra)
        body += struct.pack("<IHHHHHIIIHH", 0x04034b50, *fixed) + raw + extra + data
    count = len(members)
    return body + directory + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count, count, len(directory), len(body), 0)


def make_hostile():
    # Sizes whose sum passes the largest 64-bit integer: the members are
    # listed, the total is not known.
    huge = zip64_sizes([("huge.bin", (1 << 63) - 1, b""), ("small.txt", 3, b"abc")])
    write_bytes("huge-sizes.zip", huge)
    write_expect("huge_sizes_zip", "huge-sizes.zip",
                 {"equals": {"ZOLTMDFSNodeCount": 2, "ZOLTMDTextContent": "huge.bin\nsmall.txt",
                             "ZOLTMDLogicalSize": len(huge), "ZOLTMDSecurityMethod": "None"}})

    # The second member's size in base-256 is -1.
    good = tar_header(b"good.txt", b"%011o\0" % 3) + b"abc".ljust(512, b"\0")
    negative = tar_header(b"negative.bin", b"\xff" * 12)
    write_bytes("negative-size.tar", good + negative + b"\0" * 1024)
    write_expect("negative_size_tar", "negative-size.tar", {}, plugin_fails=True,
                 absent=["ZOLTMDTextContent", "ZOLTMDFSNodeCount"])

    # A cpio member that declares 4 GiB of data in a file of a few hundred
    # bytes.
    huge = bytearray(cpio_newc([("huge.bin", b"")]))
    huge[6 + 6 * 8:6 + 7 * 8] = b"FFFFFFFF"
    write_bytes("huge-size.cpio", bytes(huge))
    write_expect("huge_size_cpio", "huge-size.cpio", {}, plugin_fails=True,
                 absent=["ZOLTMDTextContent", "ZOLTMDFSNodeCount"])


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    make_zip_family()
    make_tar_family()
    make_single_files()
    make_recorded_sizes()
    make_7z_family()
    make_unix_family()
    make_iso()
    make_cab()
    make_rar()
    make_bounds()
    make_hostile()


if __name__ == "__main__":
    main()
