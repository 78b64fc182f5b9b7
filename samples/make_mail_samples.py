#!/usr/bin/env python3
"""Makes the test fixtures of the mail plug-in with Python's email and
mailbox modules: messages whose headers are encoded words in several
charsets, bodies in quoted-printable and base64, alternatives, attachments
with RFC 2231 names, a forwarded message, two web pages saved as messages
and two mailboxes.

    python3 samples/make_mail_samples.py

writes them to tests/data/plugins/mail/. The output is the same on every
run; it is kept in the repository, so run this again only after changing
it.
"""

import base64
import email.charset
import email.generator
import email.policy
import io
import mailbox
import os
from email.header import Header
from email.message import Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "data", "plugins", "mail")

# The classic policy writes headers exactly as built here, each encoded word
# in the charset given; CRLF line ends, as mail travels.
POLICY = email.policy.compat32.clone(linesep="\r\n")
UNIX_POLICY = email.policy.compat32

# A small fixed "PDF", so attachments have content without a real document.
FAKE_PDF = b"%PDF-1.4\n% not a real document\n" + bytes(range(256))


def encoded(*pieces):
    """A header of encoded words: (text, charset) pairs, in order."""
    header = Header()
    for text, charset in pieces:
        header.append(text, charset)
    return header


def address(name, charset, addr):
    """A mailbox whose name is one base64 encoded word in `charset`, named
    as mail names it (Python's own header writer would call GB2312
    "eucgb2312_cn")."""
    word = base64.b64encode(name.encode(charset)).decode("ascii")
    return "=?%s?b?%s?= <%s>" % (charset, word, addr)


def text_part(text, subtype, charset, transfer):
    """A text part in `charset` with the transfer encoding forced."""
    cs = email.charset.Charset(charset)
    cs.body_encoding = {"qp": email.charset.QP, "base64": email.charset.BASE64}[transfer]
    part = MIMEText("", subtype, None)
    del part["Content-Transfer-Encoding"]
    part.set_payload(text, cs)
    return part


def attachment(data, maintype, subtype, filename):
    """An attachment whose non-ASCII name is written as RFC 2231 says."""
    part = MIMEApplication(data, subtype) if maintype == "application" else MIMEBase(maintype, subtype)
    if maintype != "application":
        part.set_payload(data)
    name = filename if filename.isascii() else ("utf-8", "", filename)
    part.add_header("Content-Disposition", "attachment", filename=name)
    return part


def write(name, message, policy=POLICY):
    out = io.BytesIO()
    email.generator.BytesGenerator(out, policy=policy, mangle_from_=False).flatten(message)
    with open(os.path.join(FIXTURES, name), "wb") as f:
        f.write(out.getvalue())


# ---- Messages ---------------------------------------------------------------

def greetings():
    """Mixed charsets in every header, a quoted-printable Latin-1 body and
    two attachments, one with an RFC 2231 name in Cyrillic."""
    message = MIMEMultipart("mixed", boundary="==mixed-boundary==")
    message["Subject"] = encoded(("Отчёт", "koi8-r"), (" und Grüße", "iso-8859-1"), (" 報告書", "iso-2022-jp"))
    message["From"] = address("Мария Иванова", "koi8-r", "maria@example.ru")
    message["To"] = ", ".join([address("王小明", "gb2312", "wang@example.cn"),
                               address("Ελένη Παπαδοπούλου", "iso-8859-7", "eleni@example.gr")])
    message["Cc"] = "Bob Smith <bob@example.com>"
    message["Date"] = "Mon, 03 Jun 2024 14:05:00 +0300"
    message["Organization"] = encoded(("Société Générale des Essais", "utf-8"))
    message["Message-ID"] = "<greetings.2024@example.ru>"
    message["X-Mailer"] = "Fixture Mailer 1.0"
    body = ("Grüße aus München! Die Straße vor dem Büro ist schön, und dieser Satz ist lang genug, "
            "damit quoted-printable ihn umbricht.\nZweite Zeile: Äpfel, Öl, Übermut.\n")
    message.attach(text_part(body, "plain", "iso-8859-1", "qp"))
    message.attach(attachment(FAKE_PDF, "application", "pdf", "Отчёт 2024.pdf"))
    message.attach(attachment(b"a,b\n1,2\n", "text", "csv", "quarterly-figures.csv"))
    write("greetings.eml", message)


def alternative():
    """Plain and HTML versions of one text: only the plain one is shown."""
    message = MIMEMultipart("alternative", boundary="==alt==")
    message["Subject"] = encoded(("Ελληνικά και русский", "utf-8"))
    message["From"] = address("Jürgen Groß", "iso-8859-1", "juergen@example.de")
    message["To"] = "team@example.org"
    message["Date"] = "Tue, 04 Jun 2024 09:00:00 +0000"
    message.attach(text_part("Привет из Москвы, plain version.\n", "plain", "utf-8", "base64"))
    message.attach(text_part("<html><body><p>Only in <b>HTML</b> version</p></body></html>", "html", "utf-8", "qp"))
    write("alternative.eml", message)


def newsletter():
    """HTML only, in windows-1251, whose page claims another charset: the
    part's charset wins. Style and script are not text."""
    page = ("<html><head><meta charset=\"iso-8859-1\"><title>Рассылка</title>"
            "<style>body { color: red }</style></head><body>"
            "<h1>Новости</h1><p>Первый абзац.</p><script>var hidden = 1;</script>"
            "<p>Второй&nbsp;абзац.</p></body></html>")
    message = text_part(page, "html", "windows-1251", "qp")
    message["Subject"] = encoded(("뉴스레터 6월호", "euc-kr"))
    message["From"] = address("김민준", "euc-kr", "minjun@example.kr")
    message["To"] = "Undisclosed recipients:;"
    message["Date"] = "Wed, 05 Jun 2024 18:30:00 +0900"
    write("newsletter.eml", message)


def forwarded():
    """A message forwarded as an attachment: its text and its attachment's
    name belong to the outer one's."""
    inner = MIMEMultipart("mixed", boundary="==inner==")
    inner["Subject"] = "Original question"
    inner["From"] = "Carol <carol@example.net>"
    inner["To"] = "dave@example.net"
    inner["Date"] = "Thu, 30 May 2024 08:00:00 +0200"
    inner.attach(text_part("Is the inner text found as well?\n", "plain", "utf-8", "qp"))
    inner.attach(attachment(FAKE_PDF, "application", "pdf", "minutes-may.pdf"))
    message = MIMEMultipart("mixed", boundary="==outer==")
    message["Subject"] = "Fwd: Original question"
    message["From"] = "Dave <dave@example.net>"
    message["To"] = "erin@example.net"
    message["Date"] = "Fri, 31 May 2024 10:00:00 +0200"
    message.attach(text_part("See the message below.\n", "plain", "us-ascii", "qp"))
    part = MIMEMessage(inner)
    part.add_header("Content-Disposition", "attachment", filename="question.eml")
    message.attach(part)
    write("forwarded.eml", message)


# ---- Web pages saved as messages ---------------------------------------------

PIXEL = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                      "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def saved_page(name, saver, subject, page, resources):
    message = MIMEMultipart("related", boundary="----=_NextPart_page", type="text/html")
    message["From"] = saver
    message["Subject"] = subject
    message["Date"] = "Sat, 01 Jun 2024 12:00:00 +0000"
    root = text_part(page, "html", "utf-8", "qp")
    root["Content-Location"] = "https://example.org/page.html"
    message.attach(root)
    for location, maintype, subtype, data in resources:
        part = MIMEBase(maintype, subtype)
        part.set_payload(data)
        email.encoders.encode_base64(part)
        part["Content-Location"] = location
        message.attach(part)
    write(name, message)


def pages():
    saved_page("field-notes.mht", "<Saved by Windows Internet Explorer 8>", "Field notes: Birds",
               "<html><head><title>Field notes: Birds</title></head><body><h1>Birds</h1>"
               "<p>We counted forty-two herons.</p><img src=\"heron.png\"></body></html>",
               [("https://example.org/heron.png", "image", "png", PIXEL)])
    saved_page("recipe.mhtml", "<Saved by Blink>", encoded(("Crème brûlée — recette", "utf-8")),
               "<!DOCTYPE html><html><head><title>Crème brûlée</title></head><body>"
               "<h2>Ingrédients</h2><ul><li>Crème</li><li>Sucre</li></ul></body></html>",
               [("https://example.org/style.css", "text", "css", b"h2 { font-size: 2em }")])


# ---- Mailboxes ----------------------------------------------------------------

def mailbox_message(subject, sender, to, date, body, charset="utf-8", transfer="qp", attach=None):
    part = text_part(body, "plain", charset, transfer)
    if attach is None:
        message = part
    else:
        message = MIMEMultipart("mixed", boundary="==mbox-" + date[5:7] + "==")
        message.attach(part)
        message.attach(attachment(FAKE_PDF, "application", "pdf", attach))
    message["Subject"] = subject
    message["From"] = sender
    message["To"] = to
    message["Date"] = date
    return message


def write_mailbox(name, messages):
    path = os.path.join(FIXTURES, name)
    if os.path.exists(path):
        os.remove(path)
    box = mailbox.mbox(path, create=True)
    for message in messages:
        entry = mailbox.mboxMessage(message)
        entry.set_from("MAILER-DAEMON", (2024, 6, 1, 12, 0, 0, 5, 153, 0))
        box.add(entry)
    box.flush()
    box.close()


def mailboxes():
    write_mailbox("archive.mbox", [
        mailbox_message("Meeting on Monday", "Ann Lee <ann@example.com>", "bob@example.com",
                        "Mon, 03 Jun 2024 08:00:00 +0000", "Let us meet at nine.\n", "us-ascii"),
        mailbox_message(encoded(("Счёт за июнь", "koi8-r")), address("Пётр", "koi8-r", "petr@example.ru"),
                        "Ann Lee <ann@example.com>", "Tue, 04 Jun 2024 08:00:00 +0300",
                        "Счёт во вложении.\n", "koi8-r", "base64", attach="счёт-июнь.pdf"),
        mailbox_message("Re: Meeting on Monday", "bob@example.com", "Ann Lee <ann@example.com>",
                        "Tue, 04 Jun 2024 09:00:00 +0000", "From now on, nine is fine.\nSee you.\n"),
    ])
    write_mailbox("folder.mbx", [
        mailbox_message("Première lettre", address("Élodie", "iso-8859-1", "elodie@example.fr"),
                        "marc@example.fr", "Sun, 02 Jun 2024 20:00:00 +0200",
                        "Bonne soirée à tous.\n", "iso-8859-1"),
        mailbox_message("Deuxième lettre", "marc@example.fr", address("Élodie", "iso-8859-1", "elodie@example.fr"),
                        "Sun, 02 Jun 2024 21:00:00 +0200", "Merci, à demain.\n", "iso-8859-1"),
    ])


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    greetings()
    alternative()
    newsletter()
    forwarded()
    pages()
    mailboxes()


if __name__ == "__main__":
    main()
