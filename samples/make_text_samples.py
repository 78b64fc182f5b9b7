#!/usr/bin/env python3
"""Makes the plain-text and PDF sample files, and the test fixtures of the
text and pdf plug-ins, with nothing but Python's standard library.

    python3 samples/make_text_samples.py

writes the samples next to this script and the fixtures to
tests/data/plugins/. The output is the same on every run; both are kept in
the repository, so run it again only after changing it.
"""

import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins")

# ---- PDF ------------------------------------------------------------------

PADDING = bytes.fromhex(
    "28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


class Rc4Security:
    """The standard security handler, revision 2 (40-bit RC4), with an empty
    user password: a reader opens the file without asking, yet it is
    encrypted."""

    def __init__(self, file_id, owner=b"owner", permissions=-4):
        owner_key = hashlib.md5((owner + PADDING)[:32]).digest()[:5]
        self.o = rc4(owner_key, PADDING)
        p = struct.pack("<i", permissions)
        self.key = hashlib.md5(PADDING + self.o + p + file_id).digest()[:5]
        self.u = rc4(self.key, PADDING)
        self.permissions = permissions

    def encrypt(self, number, data):
        salt = struct.pack("<I", number)[:3] + b"\0\0"
        key = hashlib.md5(self.key + salt).digest()[:len(self.key) + 5]
        return rc4(key, data)

    def dictionary(self):
        return (b"<< /Filter /Standard /V 1 /R 2 /O <" + self.o.hex().encode() +
                b"> /U <" + self.u.hex().encode() + b"> /P " +
                str(self.permissions).encode() + b" >>")


def pdf_literal(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def info_string(value):
    """PDFDocEncoding for ASCII, UTF-16BE with a mark for the rest."""
    if all(ord(c) < 128 for c in value):
        return value.encode("latin-1")
    return b"\xfe\xff" + value.encode("utf-16-be")


def make_pdf(pages, info, size=(595, 842), rotate=0, security=None,
             file_id=b"zoltce-sample-id"):
    """pages: a list of lists of lines; the first line of a page is set
    large. info: the document information dictionary, name to text."""
    objects = {}
    font = 3
    kids = []
    number = 4
    for lines in pages:
        ops = ["BT", "/F1 20 Tf", "72 %d Td" % (size[1] - 80)]
        for index, line in enumerate(lines):
            if index == 1:
                ops.append("/F1 12 Tf")
            ops.append("(%s) Tj" % pdf_literal(line))
            ops.append("0 -24 Td")
        ops.append("ET")
        stream = "\n".join(ops).encode("cp1252")
        objects[number + 1] = ("stream", stream)
        objects[number] = ("dict", b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                           b"/Contents " + str(number + 1).encode() + b" 0 R >>")
        kids.append(number)
        number += 2
    info_number = number
    objects[info_number] = ("info", info)
    objects[1] = ("dict", b"<< /Type /Catalog /Pages 2 0 R >>")
    media = b"[0 0 %d %d]" % size
    objects[2] = ("dict", b"<< /Type /Pages /Count " + str(len(kids)).encode() + b" /MediaBox " + media +
                  (b" /Rotate %d" % rotate if rotate else b"") + b" /Kids [" +
                  b" ".join(b"%d 0 R" % k for k in kids) + b"] >>")
    objects[font] = ("dict", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                     b"/Encoding /WinAnsiEncoding >>")

    def string(num, raw):
        if security:
            raw = security.encrypt(num, raw)
        return b"<" + raw.hex().encode() + b">"

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        kind, body = objects[num]
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num
        if kind == "stream":
            data = security.encrypt(num, body) if security else body
            out += b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        elif kind == "info":
            out += b"<< " + b" ".join(b"/" + k.encode() + b" " + string(num, info_string(v))
                                     for k, v in body.items()) + b" >>"
        else:
            out += body
        out += b"\nendobj\n"
    extra = b""
    if security:
        number += 1
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + security.dictionary() + b"\nendobj\n"
        extra = b" /Encrypt %d 0 R" % number
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (number + 1)
    for num in range(1, number + 1):
        out += b"%010d 00000 n \n" % offsets[num]
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R /ID [<%s> <%s>]" %
            (number + 1, info_number, file_id.hex().encode(), file_id.hex().encode()))
    out += extra + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


REPORT_INFO = {
    "Title": "Quarterly Report \u2013 Q3 2023",
    "Author": "Anna Berg",
    "Subject": "Storage use and backup results",
    "Keywords": "storage, backup, report",
    "Creator": "zoltce sample generator",
    "Producer": "make_text_samples.py",
    "CreationDate": "D:20230701123000+02'00'",
    "ModDate": "D:20230915080000Z",
}

REPORT_PAGES = [
    ["Quarterly Report", "Storage use grew by twelve percent this quarter.",
     "All nightly backups finished without errors."],
    ["Next Steps", "The archive volume will be extended in October.",
     "Old snapshots are removed after ninety days."],
]

# ---- Text -----------------------------------------------------------------

RUSSIAN = ("Отчёт о работе склада\n\n"
           "В третьем квартале склад принял тысячу двести заказов. "
           "Среднее время обработки заказа сократилось до двух часов.\n"
           "Следующая проверка назначена на октябрь.\n")

CHINESE = ("年度会议纪要\n\n"
           "本次会议讨论了明年的工作计划，大家一致同意加强数据备份和文件检索功能。\n"
           "下一次会议定于十月举行。\n")

GERMAN = ("Überblick über die Größe der Ablage\n\n"
          "Die Maße der Fächer wurden geprüft; süße Grüße an das Team.\n")

TEXT_SAMPLES = [
    ("russian-cp1251.txt", RUSSIAN, "cp1251"),
    ("chinese-gb18030.txt", CHINESE, "gb18030"),
    ("german-utf16.txt", GERMAN, "utf-16"),  # with a byte-order mark
]

TEXT_FIXTURES = [
    ("big5.txt", "資料備份說明\n\n請在每週五下午檢查所有伺服器的備份狀態，並將結果記錄在共用資料夾中。\n", "big5"),
    ("shift_jis.txt", "会議のお知らせ\n\n来週の月曜日に、新しいファイルサーバーについての説明会を行います。\n"
     "皆さんの参加をお待ちしています。\n", "shift_jis"),
    ("euc-jp.txt", "旅行の記録\n\n私たちは京都で古いお寺を見学しました。天気はとても良かったです。\n", "euc_jp"),
    ("euc-kr.txt", "회의 안내\n\n다음 주 월요일에 새로운 파일 서버에 대한 설명회가 있습니다.\n많은 참석 바랍니다.\n", "euc_kr"),
    ("koi8-r.txt", "Список покупок\n\nмолоко, хлеб, яблоки и немного сыра для ужина.\n", "koi8_r"),
    ("utf32.txt", "Ελληνικά κείμενα\n\nκαλημέρα από την αποθήκη\n", "utf-32"),
    ("utf16le-unmarked.txt", "Notes without a mark\n\nThis file is UTF-16 in little-endian order.\n", "utf-16-le"),
    ("western-cp1252.txt", "Café menu\n\nCrème brûlée, pâté and a façade of naïve choices.\n", "cp1252"),
    ("notes.md", "\n# Release notes\n\n* Faster scans\n* Fewer surprises\n", "utf-8"),
    ("server.log", "2023-07-01 12:00:00 started\n2023-07-01 12:00:01 listening\n", "utf-8"),
    ("subtitles.srt", "1\n00:00:01,000 --> 00:00:03,000\nHello there.\n\n2\n00:00:04,000 --> 00:00:06,000\n"
     "General Kenobi.\n", "utf-8"),
    # One of each further name plain text goes by.
    ("readme.text", "Read me first\n\nPlain text under a longer name.\n", "utf-8"),
    ("install.markdown", "Install guide\n=============\n\nRun the installer, then restart.\n", "utf-8"),
    ("inventory.csv", "item,count\nbolts,120\nnuts,95\n", "utf-8"),
    ("inventory.tsv", "item\tcount\nwashers\t40\n", "utf-8"),
    ("settings.ini", "[server]\nport = 8080\n", "utf-8"),
    ("daemon.cfg", "# daemon settings\nworkers=4\n", "utf-8"),
    ("resolver.conf", "nameserver 192.0.2.1\n", "utf-8"),
    ("release.nfo", "Release information\n\nBuilt from the spring branch.\n", "utf-8"),
    ("manual.rst", "User manual\n===========\n\nSections follow.\n", "utf-8"),
]


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    write(HERE, "report.pdf", make_pdf(REPORT_PAGES, REPORT_INFO))
    for name, text, encoding in TEXT_SAMPLES:
        write(HERE, name, text.encode(encoding))
    for name, text, encoding in TEXT_FIXTURES:
        write(FIXTURES, name, text.encode(encoding))
    file_id = b"zoltce-locked-id"
    write(FIXTURES, "encrypted.pdf",
          make_pdf([["Sealed minutes", "Only the board reads this page."]],
                   {"Title": "Board minutes", "Author": "The Secretary"},
                   security=Rc4Security(file_id), file_id=file_id))
    write(FIXTURES, "no-info-rotated.pdf",
          make_pdf([["Landscape page", "A letter page turned on its side."]], {}, size=(612, 792), rotate=90))


if __name__ == "__main__":
    main()
