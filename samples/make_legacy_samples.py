#!/usr/bin/env python3
"""Makes the test fixtures of the legacy plug-in with nothing but Python's
standard library: OLE2 compound files (512-byte sectors, a mini stream for
the small streams) holding summary property sets and the main stream of a
Word, Excel or PowerPoint document, and damaged ones.

    python3 samples/make_legacy_samples.py

writes tests/data/plugins/legacy/. The output is the same on every run and
is kept in the repository, so run it again only after changing it.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "legacy")

SECTOR = 512
MINI_SECTOR = 64
MINI_CUTOFF = 4096
FREE, END_OF_CHAIN, FAT_SECTOR = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
NO_ENTRY = 0xFFFFFFFF

# 2024-03-05T10:20:30Z and 2024-04-06T08:09:10Z, in FILETIME (100 ns since 1601).
FILETIME_EPOCH = 116444736000000000
CREATED = FILETIME_EPOCH + 1709634030 * 10000000
MODIFIED = FILETIME_EPOCH + 1712390950 * 10000000


# ---- the compound file ---------------------------------------------------------

def pad(data, unit):
    return data + b"\0" * (-len(data) % unit)


def chain(first, count):
    """FAT entries of `count` consecutive sectors from `first`."""
    return {first + i: (first + i + 1 if i + 1 < count else END_OF_CHAIN) for i in range(count)}


def dir_entry(name, kind, left=NO_ENTRY, right=NO_ENTRY, child=NO_ENTRY, start=END_OF_CHAIN, size=0):
    encoded = (name + "\0").encode("utf-16-le")
    return (pad(encoded, 64)[:64] + struct.pack("<HBB3I16sIQQIQ", len(encoded), kind, 1, left, right,
                                                 child, b"\0" * 16, 0, 0, 0, start, size))


def sibling_tree(indices):
    """The entries' left/right links as a balanced tree; returns its root."""
    links = {}

    def build(part):
        if not part:
            return NO_ENTRY
        middle = len(part) // 2
        links[part[middle]] = (build(part[:middle]), build(part[middle + 1:]))
        return part[middle]

    return build(indices), links


def compound_file(streams, tamper=None):
    """An OLE2 file of the (name, bytes) `streams` in its root storage.
    `tamper(fat, layout)` may change the FAT before it is written."""
    small = [(n, d) for n, d in streams if len(d) < MINI_CUTOFF]
    large = [(n, d) for n, d in streams if len(d) >= MINI_CUTOFF]
    mini, mini_starts, minifat = b"", {}, []
    for name, data in small:
        mini_starts[name] = len(mini) // MINI_SECTOR
        count = max(1, -(-len(data) // MINI_SECTOR))
        minifat += [mini_starts[name] + i + 1 if i + 1 < count else END_OF_CHAIN for i in range(count)]
        mini += pad(data or b"\0", MINI_SECTOR)
    body, fat, starts = [], {}, {}

    def place(data):
        first, count = len(body), max(1, -(-len(data) // SECTOR))
        body.extend(pad(data or b"\0", SECTOR)[i * SECTOR:(i + 1) * SECTOR] for i in range(count))
        fat.update(chain(first, count))
        return first

    for name, data in large:
        starts[name] = place(data)
    mini_start = place(mini) if mini else END_OF_CHAIN
    minifat_start = place(b"".join(struct.pack("<I", v) for v in minifat)) if minifat else END_OF_CHAIN
    minifat_sectors = -(-len(minifat) * 4 // SECTOR)

    names = sorted((n for n, _ in streams), key=lambda n: (len(n), n.upper()))
    root, links = sibling_tree(list(range(1, len(names) + 1)))
    sizes = dict(streams)
    entries = dir_entry("Root Entry", 5, child=root, start=mini_start, size=len(mini))
    for index, name in enumerate(names, 1):
        left, right = links[index]
        start = mini_starts[name] if name in mini_starts else starts[name]
        entries += dir_entry(name, 2, left, right, start=start, size=len(sizes[name]))
    dir_start = place(entries)

    fat_count = 1
    while len(body) + fat_count > fat_count * SECTOR // 4:
        fat_count += 1
    fat_first = len(body)
    for i in range(fat_count):
        fat[fat_first + i] = FAT_SECTOR
    layout = {"streams": starts, "mini": mini_start, "dir": dir_start, "fat": fat_first}
    if tamper:
        tamper(fat, layout)
    table = [fat.get(i, FREE) for i in range(fat_count * SECTOR // 4)]
    fat_bytes = b"".join(struct.pack("<I", v) for v in table)
    difat = [fat_first + i for i in range(fat_count)] + [FREE] * (109 - fat_count)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 +
              struct.pack("<HHHHH6xIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, 0, fat_count, dir_start, 0,
                          MINI_CUTOFF, minifat_start, minifat_sectors, END_OF_CHAIN, 0) +
              b"".join(struct.pack("<I", v) for v in difat))
    return header + b"".join(body) + fat_bytes


# ---- property sets -------------------------------------------------------------

SUMMARY_ID = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
DOC_SUMMARY_ID = bytes.fromhex("02d5cdd59c2e1b10939708002b2cf9ae")
VT_I2, VT_I4, VT_LPSTR, VT_FILETIME, VT_CF = 2, 3, 0x1E, 0x40, 0x47

# Python's names of the code pages it has under another one.
CODECS = {1200: "utf-16-le", 10001: "shift_jis"}


def typed(kind, value, codepage):
    if kind == VT_I2:
        return struct.pack("<IHH", kind, value, 0)
    if kind == VT_I4:
        return struct.pack("<Ii", kind, value)
    if kind == VT_FILETIME:
        return struct.pack("<IQ", kind, value)
    if kind == VT_CF:  # clipboard data: its size, the format tag (-1: Windows), the data
        return pad(struct.pack("<IIi", kind, 4 + len(value), -1) + value, 4)
    encoded = value.encode(CODECS.get(codepage, "cp%d" % codepage))
    encoded += b"\0\0" if codepage == 1200 else b"\0"
    return pad(struct.pack("<II", kind, len(encoded)) + encoded, 4)


def property_set(format_id, properties, codepage=1252):
    """A property set stream of one section: (id, type, value) rows, the
    code page first."""
    rows = [(1, VT_I2, codepage)] + properties
    values, offsets = b"", []
    for pid, kind, value in rows:
        offsets.append((pid, 8 + 8 * len(rows) + len(values)))
        values += typed(kind, value, codepage)
    section = struct.pack("<II", 8 + 8 * len(rows) + len(values), len(rows))
    section += b"".join(struct.pack("<II", pid, at) for pid, at in offsets) + values
    return struct.pack("<HHI16sI", 0xFFFE, 0, 0x00020006, b"\0" * 16, 1) + format_id + struct.pack("<I", 48) + section


def summary(title, subject, author, keywords, comment, last_author, application, pages=None, words=None,
            codepage=1252, security=0, thumbnail=None):
    rows = [(2, VT_LPSTR, title), (3, VT_LPSTR, subject), (4, VT_LPSTR, author), (5, VT_LPSTR, keywords),
            (6, VT_LPSTR, comment), (8, VT_LPSTR, last_author), (12, VT_FILETIME, CREATED),
            (13, VT_FILETIME, MODIFIED), (18, VT_LPSTR, application), (19, VT_I4, security)]
    if pages is not None:
        rows.append((14, VT_I4, pages))
    if words is not None:
        rows.append((15, VT_I4, words))
    if thumbnail is not None:
        rows.append((17, VT_CF, thumbnail))
    return ("\x05SummaryInformation", property_set(SUMMARY_ID, rows, codepage))


def doc_summary(company, slides=None, codepage=1252):
    rows = [(15, VT_LPSTR, company)]
    if slides is not None:
        rows.append((7, VT_I4, slides))
    return ("\x05DocumentSummaryInformation", property_set(DOC_SUMMARY_ID, rows, codepage))


# ---- Word: the FIB and the piece table ---------------------------------------

FIB_BYTES = 900
CLX_INDEX = 66  # fcClx in the FIB's fc/lcb pairs, in 4-byte words


def fib(text_chars, clx_bytes, encrypted=False):
    flags = 0x0200 | (0x0100 if encrypted else 0)  # fWhichTblStm: 1Table; fEncrypted
    base = struct.pack("<HHHHHHHIBBHH", 0xA5EC, 0x00C1, 0x0409, 0, 0, flags, 0x00BF, 0, 0, 0, 0, 0)
    base += b"\0" * (32 - len(base))
    words = struct.pack("<H", 14) + b"\0" * 28
    longs = [0] * 22
    longs[3] = text_chars
    pairs = [0] * (93 * 2)
    pairs[CLX_INDEX], pairs[CLX_INDEX + 1] = 0, clx_bytes
    return (base + words + struct.pack("<H22I", 22, *longs) + struct.pack("<H%dI" % len(pairs), 93, *pairs)
            + struct.pack("<H", 0))


def word_document(pieces, encrypted=False, table_name="1Table"):
    """The WordDocument and table streams for `pieces`, each (text, compressed)."""
    body, cps, descriptors = b"", [0], b""
    for text, compressed in pieces:
        at = FIB_BYTES + len(body)
        if compressed:
            body += text.encode("cp1252")
            fc = (at * 2) | 0x40000000
        else:
            body += text.encode("utf-16-le")
            fc = at
        cps.append(cps[-1] + len(text))
        descriptors += struct.pack("<HIH", 0, fc, 0)
    plc = b"".join(struct.pack("<I", cp) for cp in cps) + descriptors
    clx = b"\x01" + struct.pack("<H", 2) + b"\0\0" + b"\x02" + struct.pack("<I", len(plc)) + plc
    return [("WordDocument", fib(cps[-1], len(clx), encrypted) + body), (table_name, clx)]


# ---- Excel: BIFF8 records with the shared strings ----------------------------

def record(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def xl_string(text, rich=False):
    """An XLUnicodeRichExtendedString; UTF-16 when the text needs it."""
    try:
        chars, high = text.encode("latin-1"), 0
    except UnicodeEncodeError:
        chars, high = text.encode("utf-16-le"), 1
    flags = high | (0x08 if rich else 0)
    head = struct.pack("<HB", len(text), flags) + (struct.pack("<H", 1) if rich else b"")
    return head, chars, high, (struct.pack("<HH", 0, 0) if rich else b"")


def sst_records(strings, split_after):
    """The SST record and CONTINUE records; the string at `split_after` is
    cut in its characters, its second half re-flagged, as Excel does."""
    parts, current = [], struct.pack("<II", len(strings), len(strings))
    for index, text in enumerate(strings):
        head, chars, high, runs = xl_string(text, rich=(index == 1))
        if index == split_after:
            width = 2 if high else 1
            half = (len(chars) // width // 2) * width
            current += head + chars[:half]
            parts.append(current)
            current = bytes([high]) + chars[half:] + runs
        else:
            current += head + chars + runs
    parts.append(current)
    return record(0x00FC, parts[0]) + b"".join(record(0x003C, part) for part in parts[1:])


def workbook95(sheet_cells, codepage):
    """An Excel 5/95 workbook stream (Book): the globals with their code page,
    and a sheet of LABEL cells, the last one an RSTRING with a formatting run."""
    def bof(kind):
        return record(0x0809, struct.pack("<HHHH", 0x0500, kind, 0x0DBB, 0x07CC))

    globals_ = bof(0x0005) + record(0x0042, struct.pack("<H", codepage)) + record(0x000A, b"")
    cells = b""
    for row, text in enumerate(sheet_cells):
        encoded = text.encode("cp%d" % codepage)
        last = row + 1 == len(sheet_cells)
        head = struct.pack("<HHHH", row, 0, 15, len(encoded)) + encoded
        cells += record(0x00D6, head + struct.pack("<BBB", 1, 0, 1)) if last else record(0x0204, head)
    return globals_ + bof(0x0010) + cells + record(0x000A, b"")


def workbook(strings, encrypted=False):
    bof = record(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 0x0106))
    filepass = record(0x002F, struct.pack("<HHH", 1, 1, 1) + b"\x5A" * 48) if encrypted else b""
    sheet = record(0x0085, struct.pack("<IBBB", 0, 0, 0, 6) + b"Budget")
    return bof + filepass + sheet + sst_records(strings, split_after=2) + record(0x000A, b"")


# ---- PowerPoint: the records of the PowerPoint Document stream ---------------

def atom(kind, data, instance=0):
    return struct.pack("<HHI", instance << 4, kind, len(data)) + data


def container(kind, children, instance=0):
    data = b"".join(children)
    return struct.pack("<HHI", 0x000F | instance << 4, kind, len(data)) + data


def text_atom(text):
    return (atom(0x0FA8, text.encode("latin-1")) if all(ord(c) < 256 for c in text)
            else atom(0x0FA0, text.encode("utf-16-le")))


def persist_atom(persist_id):
    """A SlidePersistAtom (also a master's and a note's): persistIdRef first."""
    return atom(0x03F3, struct.pack("<IIiII", persist_id, 0, 0, 256 + persist_id, 0))


def text_header(kind):
    return atom(0x0F9F, struct.pack("<I", kind))  # 0 title, 1 body, 4 other


def drawing(texts):
    """A slide's drawing (PPDrawing): a shape group with a text box per text."""
    shapes = [container(0xF004, [atom(0xF00A, b"\0" * 8),
                                 container(0xF00D, [text_header(4), text_atom(text)])]) for text in texts]
    return container(0x040C, [container(0xF002, [container(0xF003, shapes)])])


def sheet(kind, texts, extra=()):
    """A slide (0x03EE) or notes (0x03F0) container, its atom and drawing."""
    first = atom(0x03EF, b"\0" * 24) if kind == 0x03EE else atom(0x03F1, b"\0" * 8)
    return container(kind, [first] + list(extra) + [drawing(texts)])


# PowerPoint 2007 keeps some data of its own in records flagged as
# containers: a zip whose bytes are no records.
ROUND_TRIP = container(0x0428, [b"PK\x03\x04" + struct.pack("<I", 0x60014) + b"\0" * 24])


def persist_directory(offsets):
    """A PersistDirectoryAtom of one run from id 1."""
    return atom(0x1772, struct.pack("<I", 1 | len(offsets) << 20) + b"".join(struct.pack("<I", o) for o in offsets))


def user_edit(last_edit, directory_at, document_id=1):
    return atom(0x0FF5, struct.pack("<IHBBIIIIHH", 256, 0, 0, 3, last_edit, directory_at, document_id, 8, 1, 0))


def powerpoint(slides, notes, revised_box):
    """A presentation as PowerPoint saves one, twice: the first save has the
    Document container (slide lists with the slides' placeholder text and
    the persist ids of the slides, masters and notes), the main master, a
    slide container per slide (each with a text box), the notes and its
    persist directory and edit; the second, incremental save appends a new
    version of the first slide, whose text box reads `revised_box`, with its
    own directory and edit. Slides are (title, body, text box); ids: 1 the
    Document, 2 the master, then the slides, then the notes."""
    slide_ids = list(range(3, 3 + len(slides)))
    notes_ids = list(range(3 + len(slides), 3 + len(slides) + len(notes)))
    slide_list = []
    for persist_id, (title, body, _) in zip(slide_ids, slides):
        slide_list += [persist_atom(persist_id), text_header(0), text_atom(title), text_header(1), text_atom(body)]
    masters = [persist_atom(2), text_header(0), text_atom("Click to edit Master title style")]
    document = container(0x03E8, [atom(0x03E9, b"\0" * 40), container(0x0FF0, masters, instance=1),
                                  container(0x0FF0, slide_list, instance=0),
                                  container(0x0FF0, [persist_atom(i) for i in notes_ids], instance=2),
                                  atom(0x03EA, b"")])
    master = container(0x03F8, [atom(0x03EF, b"\0" * 24), drawing(["Click to edit Master text styles"])])
    objects = [document, master] + [sheet(0x03EE, [box], [ROUND_TRIP]) for _, _, box in slides]
    objects += [sheet(0x03F0, [note]) for note in notes]
    stream, offsets = b"", []
    for record_ in objects:
        offsets.append(len(stream))
        stream += record_
    directory_at = len(stream)
    stream += persist_directory(offsets)
    first_edit = len(stream)
    stream += user_edit(0, directory_at)
    revised_at = len(stream)
    stream += sheet(0x03EE, [revised_box], [ROUND_TRIP])
    second_directory = len(stream)
    stream += atom(0x1772, struct.pack("<II", slide_ids[0] | 1 << 20, revised_at))
    current_edit = len(stream)
    stream += user_edit(first_edit, second_directory)
    return stream, current_edit


def flat_powerpoint(slides):
    """The records of a presentation without an edit to follow: a Document
    container with the slides' text, and a master with its own."""
    texts = []
    for title, body in slides:
        texts += [text_header(0), text_atom(title), text_header(1), text_atom(body)]
    document = container(0x03E8, [atom(0x03E9, b"\0" * 40), container(0x0FF0, texts)])
    master = container(0x03F8, [atom(0x0FA8, b"Click to edit Master title style")])
    return document + master


def current_user(encrypted=False, current_edit=0):
    token = 0xF3D1C4DF if encrypted else 0xE391C05F
    data = struct.pack("<IIIHHHBBH", 20, token, current_edit, 4, 0x03F4, 3, 0, 0, 0)
    return atom(0x0FF6, data)


# ---- the fixtures --------------------------------------------------------------

WORD_PIECES = [
    ("Quarterly report\rThe budget for the coming year grows by \x13 HYPERLINK \"x\" \x14four\x15 percent.\r",
     True),
    ("Cell one\x07Cell two\x07\x07Отчёт за квартал — 報告書\r", False),
    ("Café signed off.\r", True),
]


def word_summary(**extra):
    return summary("Quarterly report", "Budget", "Ada Lovelace", "budget, plan", "Draft for the board",
                   "Charles Babbage", "Zolt Writer 1.0", pages=3, words=42, **extra)


def write(name, data):
    with open(os.path.join(FIXTURES, name), "wb") as out:
        out.write(data)


def loop_stream_chain(fat, layout):
    first = layout["streams"]["WordDocument"]
    fat[first + 1] = first + 1  # the second sector follows itself


def loop_directory(fat, layout):
    fat[layout["dir"]] = layout["dir"]


def loop_fat(fat, layout):
    fat[layout["fat"]] = layout["fat"]  # the FAT's own sector claimed as a chain to itself


def loop_siblings(fat, layout):
    layout["patch"] = lambda data: patch_entry(data, layout["dir"], 1, 68, 1)  # its own left sibling


def root_sibling(fat, layout):
    layout["patch"] = lambda data: patch_entry(data, layout["dir"], 0, 68, 1)  # the root with a left sibling


def patch_entry(data, dir_sector, index, field, value):
    at = SECTOR * (1 + dir_sector) + 128 * index + field
    return data[:at] + struct.pack("<I", value) + data[at + 4:]


def tampered(streams, tamper):
    layout = {}

    def keep(fat, found):
        tamper(fat, found)
        layout.update(found)

    data = compound_file(streams, tamper=keep)
    return layout["patch"](data) if "patch" in layout else data


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    word = word_document(WORD_PIECES)
    write("report.doc", compound_file([word_summary(), doc_summary("Zolt Ltd")] + word))
    write("letter.dot", compound_file([
        summary("Письмо клиенту", "Шаблон", "Иван Петров", "письмо", "", "Мария", "Zolt Writer 1.0",
                codepage=1251), doc_summary("ООО Золт", codepage=1251)]
        + word_document([("Уважаемый клиент,\r", False), ("Regards.\r", True)], table_name="1Table")))
    write("locked.doc", compound_file([word_summary(), doc_summary("Zolt Ltd")]
                                      + word_document(WORD_PIECES, encrypted=True)))
    strings = ["Budget", "Revenue", "Quarterly total across all regions", "Ausgaben für Büro",
               "東京支社の売上", "Net"]
    xls_summary = summary("Budget 2024", "Finance", "Grace Hopper", "budget", "", "Alan Turing",
                          "Zolt Calc 1.0")
    write("budget.xls", compound_file([xls_summary, doc_summary("Zolt Ltd"), ("Workbook", workbook(strings))]))
    write("plan.xlt", compound_file([xls_summary, ("Workbook", workbook(["Plan", "Total"]))]))
    write("locked.xls", compound_file([xls_summary, ("Workbook", workbook(strings, encrypted=True))]))
    write("budget95.xls", compound_file([
        summary("予算 1995", "", "河馬屋", "", "", "河馬屋", "Zolt Calc 5.0", codepage=932),
        ("Book", workbook95(["Budget", "東京支社の売上", "Net 円"], codepage=932))]))
    slides = [("Roadmap", "Ship the legacy reader", "Q1: draft"), ("日本語のスライド", "Итоги года", "Q2")]
    deck_summary = summary("ロードマップ 2024", "Plans", "Linus Example", "roadmap", "For the team", "Kim",
                           "Zolt Show 1.0", codepage=1200, thumbnail=b"\x08\0" + b"\x5A" * 600)
    deck, current_edit = powerpoint(slides, ["Speak slowly"], revised_box="Q1: design and build")
    write("deck.ppt", compound_file([deck_summary, doc_summary("Zolt Ltd", slides=2),
                                     ("PowerPoint Document", deck),
                                     ("Current User", current_user(current_edit=current_edit))]))
    theme_summary = summary("テーマ", "", "", "", "", "", "Zolt Show 1.0", codepage=10001)
    write("theme.pot", compound_file([theme_summary, ("PowerPoint Document", flat_powerpoint([("Theme", "")])),
                                      ("Current User", current_user())]))
    write("locked.ppt", compound_file([deck_summary, ("PowerPoint Document", b"\x9e" * 600),
                                       ("Current User", current_user(encrypted=True))]))
    # A long document: the big stream is over the mini stream's cutoff.
    long_pieces = [("All work and no play. " * 400 + "\r", True)]
    write("long.doc", compound_file([word_summary()] + word_document(long_pieces)))
    write("loop-chain.doc", tampered([word_summary()] + word_document(long_pieces), loop_stream_chain))
    write("loop-directory.doc", tampered([word_summary()] + word, loop_directory))
    write("loop-fat.doc", tampered([word_summary()] + word, loop_fat))
    write("loop-siblings.doc", tampered([word_summary()] + word, loop_siblings))
    write("root-sibling.doc", tampered([word_summary()] + word, root_sibling))


if __name__ == "__main__":
    main()
