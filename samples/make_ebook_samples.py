#!/usr/bin/env python3
"""Makes the test fixtures of the e-book plug-in, with nothing but Python's
standard library.

    python3 samples/make_ebook_samples.py

writes EPUB 2 and EPUB 3 books to tests/data/plugins/ebook/: titles and
names in Cyrillic and Japanese, a spine whose order is not the manifest's,
a missing chapter, an encrypted book, a zip bomb, and books past each bound
of the package document. The output is the same on every run and is kept
in the repository, so run it again only after changing it.
"""

import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "ebook")

# Every zip entry gets this time stamp, so that the output does not change.
STAMP = (2024, 3, 1, 9, 30, 0)

XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'

CONTAINER = XML_DECL + """<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="{opf}" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
"""

XHTML11_DOCTYPE = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" '
                   '"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n')


def chapter(title, body, doctype=""):
    """An XHTML content document; its <title> is no text of the book."""
    return (XML_DECL + doctype + '<html xmlns="http://www.w3.org/1999/xhtml">\n'
            "<head><title>" + title + "</title></head>\n"
            "<body>\n" + body + "\n</body>\n</html>\n")


def write_epub(path, opf_name, opf, parts, compress_type=zipfile.ZIP_DEFLATED):
    """`parts`: (name, bytes or text) besides the mimetype, the container
    and the package document, in order."""
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo("mimetype", STAMP)
        info.compress_type = zipfile.ZIP_STORED
        z.writestr(info, b"application/epub+zip")
        entries = [("META-INF/container.xml", CONTAINER.format(opf=opf_name)), (opf_name, opf)] + list(parts)
        for name, data in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = compress_type
            z.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)


def package2(metadata, manifest, spine, unique="bookid"):
    return (XML_DECL + '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="'
            + unique + '">\n'
            '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">\n'
            + metadata + "\n</metadata>\n<manifest>\n" + manifest + "\n</manifest>\n"
            '<spine toc="ncx">\n' + spine + "\n</spine>\n</package>\n")


def package3(metadata, manifest, spine, unique="pub-id"):
    return (XML_DECL + '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="'
            + unique + '">\n<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
            + metadata + "\n</metadata>\n<manifest>\n" + manifest + "\n</manifest>\n<spine>\n"
            + spine + "\n</spine>\n</package>\n")


def item(ident, href, media="application/xhtml+xml", extra=""):
    return '<item id="%s" href="%s" media-type="%s"%s/>' % (ident, href, media, extra)


def itemref(ident, extra=""):
    return '<itemref idref="%s"%s/>' % (ident, extra)


# ---- EPUB 2: Cyrillic, roles and events as attributes ----------------------

def make_epub2(path):
    metadata = "\n".join([
        "<dc:title>Повесть о белом маяке</dc:title>",
        '<dc:creator opf:role="aut" opf:file-as="Соколова, Анна">Анна Соколова</dc:creator>',
        '<dc:creator opf:role="ill">Мария Лис</dc:creator>',
        '<dc:creator opf:role="aut">Пётр Волков</dc:creator>',
        '<dc:contributor opf:role="edt">Иван Орлов</dc:contributor>',
        "<dc:publisher>Северное издательство</dc:publisher>",
        "<dc:language>ru</dc:language>",
        '<dc:identifier id="uuid" opf:scheme="UUID">urn:uuid:5b0c3c1e-7d0c-4b8e-9d61-2f5a1e0c9a11</dc:identifier>',
        '<dc:identifier id="bookid" opf:scheme="ISBN">978-5-0000-0000-1</dc:identifier>',
        "<dc:description>Маяк, море и письма смотрителя.</dc:description>",
        "<dc:subject>Маяки</dc:subject>",
        "<dc:subject>Море</dc:subject>",
        '<dc:date opf:event="modification">2020-01-31T08:00:00Z</dc:date>',
        '<dc:date opf:event="publication">2019-05-12</dc:date>',
        "<dc:rights>© 2019 Северное издательство</dc:rights>",
        '<meta name="cover" content="cover"/>',
    ])
    # The manifest lists the chapters backwards; the spine gives the order.
    manifest = "\n".join([
        item("ncx", "toc.ncx", "application/x-dtbncx+xml"),
        item("ch3", "Text/ch3.xhtml"),
        item("ch2", "Text/ch%202.xhtml"),
        item("ch1", "Text/ch1.xhtml"),
        item("cover", "Images/cover.png", "image/png"),
    ])
    spine = "\n".join([itemref("ch1"), itemref("ch2"), itemref("ch3")])
    write_epub(path, "OEBPS/content.opf", package2(metadata, manifest, spine), [
        ("OEBPS/toc.ncx", '<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"/>'),
        ("OEBPS/Text/ch3.xhtml", chapter("3", "<h1>Глава третья</h1>\n<p>Письма пришли весной.</p>",
                                         XHTML11_DOCTYPE)),
        ("OEBPS/Text/ch 2.xhtml", chapter("2", "<h1>Глава вторая</h1>\n<p>Шторм длился три дня.</p>",
                                          XHTML11_DOCTYPE)),
        ("OEBPS/Text/ch1.xhtml", chapter("1", "<h1>Глава первая</h1>\n<p>Смотритель зажёг <em>огонь</em>.</p>",
                                         XHTML11_DOCTYPE)),
        ("OEBPS/Images/cover.png", b"\x89PNG\r\n\x1a\n"),
    ])


# ---- EPUB 3: Japanese, refinements, a nav document, obfuscated fonts -------

ENCRYPTION_HEAD = ('<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
                   'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">\n')


def encrypted_data(algorithm, uri):
    return ('<enc:EncryptedData><enc:EncryptionMethod Algorithm="%s"/>'
            '<enc:CipherData><enc:CipherReference URI="%s"/></enc:CipherData></enc:EncryptedData>\n'
            % (algorithm, uri))


def make_epub3(path):
    metadata = "\n".join([
        '<dc:title id="sub">第二部</dc:title>',
        '<meta refines="#sub" property="title-type">subtitle</meta>',
        '<dc:title id="main">夜の図書館</dc:title>',
        '<meta refines="#main" property="title-type">main</meta>',
        '<dc:creator id="c1">山田 花子</dc:creator>',
        '<meta refines="#c1" property="role" scheme="marc:relators">aut</meta>',
        '<dc:creator id="c2">John Smith</dc:creator>',
        '<meta refines="#c2" property="role" scheme="marc:relators">trl</meta>',
        '<dc:creator id="c3">鈴木 一郎</dc:creator>',
        "<dc:language>ja</dc:language>",
        "<dc:language>en</dc:language>",
        '<dc:identifier id="pub-id">urn:isbn:9784000000003</dc:identifier>',
        "<dc:publisher>星の出版</dc:publisher>",
        "<dc:subject>図書館</dc:subject>",
        "<dc:description>夜にだけ開く図書館の物語。</dc:description>",
        "<dc:date>2021-11-03</dc:date>",
        '<meta property="dcterms:modified">2022-02-14T10:20:30Z</meta>',
    ])
    manifest = "\n".join([
        item("nav", "nav.xhtml", extra=' properties="nav"'),
        item("notes", "xhtml/notes.xhtml"),
        item("c2", "xhtml/c2.xhtml"),
        item("c1", "xhtml/c1.xhtml"),
        item("map", "images/map.svg", "image/svg+xml"),
        item("font", "fonts/serif.otf", "application/vnd.ms-opentype"),
    ])
    spine = "\n".join([itemref("c1"), itemref("map"), itemref("c2"), itemref("notes", ' linear="no"')])
    write_epub(path, "EPUB/package.opf", package3(metadata, manifest, spine), [
        ("EPUB/nav.xhtml", chapter("目次", "<nav><ol><li>目次だけの行</li></ol></nav>")),
        ("EPUB/xhtml/c1.xhtml", chapter("一", "<h1>第一章</h1>\n<p>図書館は夜に開く。</p>")),
        ("EPUB/xhtml/c2.xhtml", chapter("二", "<h1>第二章</h1>\n<p>司書は猫だった。</p>")),
        ("EPUB/xhtml/notes.xhtml", chapter("注", "<p>注：この物語は架空です。</p>")),
        ("EPUB/images/map.svg", '<svg xmlns="http://www.w3.org/2000/svg"><text>地図の文字</text></svg>'),
        ("EPUB/fonts/serif.otf", bytes(range(256))),
        ("META-INF/encryption.xml", XML_DECL + ENCRYPTION_HEAD
         + encrypted_data("http://www.idpf.org/2008/embedding", "EPUB/fonts/serif.otf") + "</encryption>\n"),
    ])


# ---- Damaged and hostile books ---------------------------------------------

def simple_metadata(title):
    return ('<dc:title>%s</dc:title>\n<dc:creator opf:role="aut">Ada Byron</dc:creator>\n'
            '<dc:identifier id="bookid">urn:uuid:00000000-0000-4000-8000-000000000001</dc:identifier>\n'
            "<dc:language>en</dc:language>" % title)


def make_missing_chapter(path):
    """The spine names a chapter the archive lacks and one above its root:
    both are left out, the others read. The last chapter is HTML, as some
    books have them, with the tags left open that HTML allows."""
    manifest = "\n".join([item("one", "one.xhtml"), item("two", "two.xhtml"),
                          item("outside", "../../outside.xhtml"), item("three", "three.html", "text/html")])
    spine = "\n".join(itemref(i) for i in ("one", "two", "outside", "three"))
    write_epub(path, "content.opf", package2(simple_metadata("Gaps"), manifest, spine), [
        ("one.xhtml", chapter("1", "<p>The first chapter.</p>")),
        ("three.html", "<HTML><BODY><P>The third<BR>chapter.<P>Its end.</BODY></HTML>"),
        ("outside.xhtml", chapter("x", "<p>Not a part of the book.</p>")),
    ])


def make_encrypted(path):
    """Chapters encrypted for a reader's key: what is left is the metadata."""
    manifest = "\n".join([item("one", "one.xhtml"), item("two", "two.xhtml")])
    spine = itemref("one") + itemref("two")
    aes = "http://www.w3.org/2001/04/xmlenc#aes256-cbc"
    cipher = bytes((i * 151 + 7) % 256 for i in range(512))
    write_epub(path, "OPS/content.opf", package2(simple_metadata("Locked"), manifest, spine), [
        ("OPS/one.xhtml", cipher),
        ("OPS/two.xhtml", cipher[::-1]),
        ("META-INF/encryption.xml", XML_DECL + ENCRYPTION_HEAD + encrypted_data(aes, "OPS/one.xhtml")
         + encrypted_data(aes, "OPS/two.xhtml") + "</encryption>\n"),
        ("META-INF/rights.xml", "<rights/>"),
    ])


def make_bomb(path):
    """Two chapters of 40 MiB of blanks each, packed with bzip2 into a few
    hundred bytes: together past the inflate budget. The chapter before them
    is read, the one after is not."""
    blanks = " " * (40 << 20)
    manifest = "\n".join(item(i, i + ".xhtml") for i in ("before", "bomb1", "bomb2", "after"))
    spine = "\n".join(itemref(i) for i in ("before", "bomb1", "bomb2", "after"))
    write_epub(path, "content.opf", package2(simple_metadata("Bomb"), manifest, spine), [
        ("before.xhtml", chapter("1", "<p>Before the bomb.</p>")),
        ("bomb1.xhtml", chapter("2", "<p>" + blanks + "</p>")),
        ("bomb2.xhtml", chapter("3", "<p>" + blanks + "</p>")),
        ("after.xhtml", chapter("4", "<p>After the bomb.</p>")),
    ], compress_type=zipfile.ZIP_BZIP2)


def make_bounded_package(path, title, metadata_filler="", manifest_filler=""):
    """A package document whose title comes before `metadata_filler` and
    its creator after it; the chapter's item comes after `manifest_filler`."""
    opf = package2("<dc:title>%s</dc:title>\n%s\n<dc:creator>Late Author</dc:creator>" % (title, metadata_filler),
                   manifest_filler + item("one", "one.xhtml"), itemref("one"))
    write_epub(path, "content.opf", opf, [("one.xhtml", chapter("1", "<p>Chapter text.</p>"))])


def make_many_chapters(path):
    """Ten thousand chapters in the spine, then one more: it is not read."""
    manifest = item("page", "page.xhtml") + "\n" + item("beyond", "beyond.xhtml")
    spine = "\n".join([itemref("page")] * 10000 + [itemref("beyond")])
    write_epub(path, "content.opf", package2(simple_metadata("Pages"), manifest, spine), [
        ("page.xhtml", chapter("p", "<p>p</p>")),
        ("beyond.xhtml", chapter("b", "<p>beyond</p>")),
    ])


def write_fixtures():
    os.makedirs(FIXTURES, exist_ok=True)
    make_epub2(os.path.join(FIXTURES, "lighthouse.epub"))
    make_epub3(os.path.join(FIXTURES, "library.epub"))
    make_missing_chapter(os.path.join(FIXTURES, "missing-chapter.epub"))
    make_encrypted(os.path.join(FIXTURES, "encrypted.epub"))
    make_bomb(os.path.join(FIXTURES, "bomb.epub"))
    # Past the package document's size (4 MiB), nesting (16) and elements
    # (4096) in turn.
    make_bounded_package(os.path.join(FIXTURES, "large-package.epub"), "Large", metadata_filler=" " * (4 << 20))
    make_bounded_package(os.path.join(FIXTURES, "deep-package.epub"), "Deep",
                         manifest_filler="<a>" * 20 + "</a>" * 20)
    make_bounded_package(os.path.join(FIXTURES, "many-elements.epub"), "Elements",
                         metadata_filler="\n".join("<dc:subject>s%d</dc:subject>" % i for i in range(4095)))
    make_many_chapters(os.path.join(FIXTURES, "many-chapters.epub"))


if __name__ == "__main__":
    write_fixtures()
