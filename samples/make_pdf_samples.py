#!/usr/bin/env python3
"""Makes the encrypted PDF fixtures of the pdf plug-in from samples/report.pdf
with qpdf (Debian package qpdf), one per cipher and key length, each openable
without a password but one:

    python3 samples/make_pdf_samples.py

writes them to tests/data/plugins/pdf/. qpdf salts the passwords' hashes of
AES 256-bit afresh on every run; the rest is the same on every run.
"""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "report.pdf")
OUT = os.path.join(HERE, "..", "tests", "data", "plugins", "pdf")

# name: (user password, key bits, options of the file, options of the
# encryption). An empty user password opens the document; the owner password
# only guards permissions. qpdf writes RC4 only when told it is weak.
WEAK = ["--allow-weak-crypto"]
FIXTURES = {
    "rc4_40.pdf": ("", "40", WEAK, []),
    "rc4_128.pdf": ("", "128", WEAK, []),
    "aes_128.pdf": ("", "128", WEAK, ["--use-aes=y"]),
    "aes_256.pdf": ("", "256", [], []),
    # Locked by a user password, its trailer in a cross-reference stream.
    "user_password.pdf": ("secret", "256", ["--object-streams=generate"], []),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (user, bits, file_options, encrypt_options) in FIXTURES.items():
        subprocess.run(["qpdf", "--static-id", "--static-aes-iv"] + file_options
                       + ["--encrypt", user, "owner", bits] + encrypt_options
                       + ["--", SOURCE, os.path.join(OUT, name)], check=True)


if __name__ == "__main__":
    main()
