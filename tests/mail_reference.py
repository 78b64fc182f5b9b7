#!/usr/bin/env python3
"""Subjects and senders of mail as Python's email package reads them, for
the mail plug-in's test to compare with.

    mail_reference.py message|mbox FILE

prints a JSON list with one object for each message of FILE (one for a
message, each message of a mailbox in order):

    {"subject": "..." or null, "senders": ["display name or address", ...]}

Senders without a domain ("<Saved by Blink>" of a saved web page) are no
mailboxes and left out.
"""

import email
import email.policy
import json
import mailbox
import sys


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def reading(message):
    subject = message["subject"]
    senders = message["from"].addresses if message["from"] is not None else ()
    return {
        "subject": None if subject is None else str(subject),
        "senders": [a.display_name or a.addr_spec for a in senders if "@" in a.addr_spec],
    }


def main(kind, path):
    if kind == "mbox":
        messages = [parse(m.as_bytes()) for m in mailbox.mbox(path, create=False)]
    else:
        with open(path, "rb") as f:
            messages = [parse(f.read())]
    json.dump([reading(m) for m in messages], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
