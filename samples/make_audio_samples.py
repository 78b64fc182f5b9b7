#!/usr/bin/env python3
"""Makes the test fixtures of the audio plug-in, byte by byte, with nothing
but Python's standard library.

    python3 samples/make_audio_samples.py

writes them to tests/data/plugins/audio/. Each file holds headers and tags
as the format describes them and silence or filler where the audio would
be: the plug-in reads headers and tags only, never a frame. The output is
the same on every run; the files are kept in the repository, so run it
again only after changing it.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "plugins", "audio")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def u16le(v):
    return struct.pack("<H", v)


def u32le(v):
    return struct.pack("<I", v)


def u64le(v):
    return struct.pack("<Q", v)


def u16be(v):
    return struct.pack(">H", v)


def u32be(v):
    return struct.pack(">I", v)


# ---- ID3 --------------------------------------------------------------------


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v1(title, artist, album, year, comment, track, genre):
    """ID3v1.1: fixed Latin-1 fields, the track in the comment's last byte."""

    def field(text, size):
        raw = text.encode("latin-1")
        return raw[:size] + b"\0" * (size - len(raw[:size]))

    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 28) + b"\0" + bytes([track, genre]))


def id3v2_text(version, encoding, text):
    """A text frame's body: the encoding byte and the text, as ID3v2 writes
    them (0 Latin-1, 1 UTF-16 with a byte order mark, 3 UTF-8, v2.4 only)."""
    codecs = {0: "latin-1", 1: "utf-16", 3: "utf-8"}
    return bytes([encoding]) + text.encode(codecs[encoding])


def id3v2_comment(encoding, text):
    codecs = {0: "latin-1", 1: "utf-16", 3: "utf-8"}
    terminator = b"\0\0" if encoding == 1 else b"\0"
    description = "".encode(codecs[encoding]) if encoding != 1 else "\ufeff".encode("utf-16-le")
    return bytes([encoding]) + b"eng" + description + terminator + text.encode(codecs[encoding])


def id3v2(version, frames, padding=64):
    """`frames`: (id, body). v2.3 frame sizes are plain, v2.4 synchsafe."""
    body = b""
    for frame_id, data in frames:
        size = synchsafe(len(data)) if version == 4 else u32be(len(data))
        body += frame_id.encode("ascii") + size + b"\0\0" + data
    body += b"\0" * padding
    return b"ID3" + bytes([version, 0, 0]) + synchsafe(len(body)) + body


# ---- MPEG audio ---------------------------------------------------------------


def mpeg_frames(header, frame_bytes, count):
    """`count` frames of silence behind a fixed four-byte header."""
    return (header + b"\0" * (frame_bytes - 4)) * count


# MPEG-1 Layer III, 32 kbit/s, 32 kHz, mono: 144 bytes and 36 ms a frame.
MPEG1_MONO_32K = bytes([0xFF, 0xFB, 0x18, 0xC4])
# MPEG-2 Layer III, 24 kbit/s, 24 kHz, joint stereo: 72 bytes and 24 ms.
MPEG2_STEREO_24K = bytes([0xFF, 0xF3, 0x34, 0x44])


def make_mp3s():
    frames = mpeg_frames(MPEG1_MONO_32K, 144, 100)  # 3.6 s
    write("id3v1.mp3", frames + id3v1("Café del Mar", "Ólafur Jónsson", "Noches de verano", "1997",
                                      "Live in Ibiza", 4, 17))
    v23 = [
        ("TIT2", id3v2_text(3, 1, "Песня о встрече")),
        ("TPE1", id3v2_text(3, 1, "Анна Петрова")),
        ("TALB", id3v2_text(3, 1, "Вечерние песни")),
        ("TCOM", id3v2_text(3, 0, "Dmitri Sokolov")),
        ("TEXT", id3v2_text(3, 0, "Irina Volkova")),
        ("TCON", id3v2_text(3, 0, "(8)")),
        ("TRCK", id3v2_text(3, 0, "3/12")),
        ("TYER", id3v2_text(3, 0, "1998")),
        ("COMM", id3v2_comment(1, "Записано в Москве")),
        ("TENC", id3v2_text(3, 0, "Studio Nord")),
        ("TSSE", id3v2_text(3, 0, "LAME 3.99.5")),
        ("USLT", b"\0eng\0" + "Line one of the song\nLine two".encode("latin-1")),
    ]
    write("id3v23.mp3", id3v2(3, v23) + frames)
    v24 = [
        ("TIT2", id3v2_text(4, 3, "春の海")),
        # Two artists, as ID3v2.4 lists them: split by a null.
        ("TPE1", id3v2_text(4, 3, "Ελένη Παπαδοπούλου\0Νίκος Γεωργίου")),
        ("TALB", id3v2_text(4, 3, "四季の歌")),
        ("TCOM", id3v2_text(4, 3, "宮城道雄")),
        ("TCON", id3v2_text(4, 3, "Classical")),
        ("TRCK", id3v2_text(4, 3, "7")),
        ("TDRC", id3v2_text(4, 3, "2019-03-14T09:30:00")),
        ("COMM", id3v2_comment(3, "箏と尺八")),
        ("TSSE", id3v2_text(4, 3, "LAME 3.100")),
    ]
    write("id3v24.mp3", id3v2(4, v24) + mpeg_frames(MPEG2_STEREO_24K, 72, 125))  # 3 s
    make_lame_headers()


def xing_frame(tag, flags, parts, encoder):
    """A first frame (MPEG-1 mono, 128 kbit/s, 576 bytes) holding a Xing
    header after its 17 bytes of side information, then the encoder's
    nine-byte name."""
    body = bytes([0xFF, 0xFB, 0x98, 0xC4]) + b"\0" * 17 + tag + u32be(flags) + parts + encoder
    return body + b"\0" * (576 - len(body))


def make_lame_headers():
    frames = mpeg_frames(MPEG1_MONO_32K, 144, 50)
    # Frame count, byte count, table of contents and quality: all four parts.
    parts = u32be(51) + u32be(51 * 144) + bytes(range(100)) + u32be(57)
    write("lame.mp3", xing_frame(b"Info", 15, parts, b"LAME3.100") + frames)
    # A Xing header of another encoder: no name to read.
    write("xing.mp3", xing_frame(b"Xing", 1, u32be(51), b"\0" * 9) + frames)


# ---- FLAC and Vorbis comments -------------------------------------------------


def vorbis_comment(vendor, comments):
    """The comment block of Vorbis, Opus, Speex and FLAC (without framing)."""
    body = u32le(len(vendor.encode())) + vendor.encode() + u32le(len(comments))
    for key, value in comments:
        entry = (key + "=" + value).encode("utf-8")
        body += u32le(len(entry)) + entry
    return body


def flac_streaminfo(rate, channels, bits, samples):
    packed = (rate << 44) | ((channels - 1) << 41) | ((bits - 1) << 36) | samples
    return u16be(4096) + u16be(4096) + b"\0\0\x10" + b"\0\x40\0" + packed.to_bytes(8, "big") + b"\0" * 16


def flac_block(kind, data, last=False):
    return bytes([kind | (0x80 if last else 0)]) + len(data).to_bytes(3, "big") + data


FLAC_COMMENTS = [
    ("TITLE", "Nocturne in Blue"),
    ("ARTIST", "Maria Lindqvist"),
    ("ARTIST", "Jonas Berg"),
    ("ALBUM", "Night Pieces"),
    ("COMPOSER", "Frédéric Chopin"),
    ("LYRICIST", "Anonymous"),
    ("GENRE", "Classical"),
    ("TRACKNUMBER", "5"),
    ("TRACKTOTAL", "9"),
    ("DATE", "2021-06-01"),
    ("COMMENT", "Recorded at the old church"),
    ("ENCODER", "reference libFLAC 1.4.2"),
]


def make_flac():
    # 48 kHz, stereo, 24 bits, 5 s; a frame's sync code and filler after.
    write("vorbis.flac", b"fLaC" + flac_block(0, flac_streaminfo(48000, 2, 24, 240000)) +
          flac_block(4, vorbis_comment("reference libFLAC 1.4.2 20221022", FLAC_COMMENTS)) +
          flac_block(1, b"\0" * 64, last=True) + b"\xff\xf8\xc9\x18" + b"\0" * 2000)


# ---- Ogg ------------------------------------------------------------------------


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(packets, granule, sequence, flags=0, serial=0x5EED):
    """One page holding whole packets, each laced in 255-byte segments."""
    lacing = b""
    for packet in packets:
        lacing += b"\xff" * (len(packet) // 255) + bytes([len(packet) % 255])
    header = (b"OggS\0" + bytes([flags]) + struct.pack("<q", granule) + u32le(serial) + u32le(sequence) +
              b"\0\0\0\0" + bytes([len(lacing)]) + lacing)
    page = header + b"".join(packets)
    return page[:22] + u32le(ogg_crc(page)) + page[26:]


def ogg_stream(headers, total_granule, audio_bytes=1500):
    """The header packets each on a page of their own, then one page of
    filler "audio" that ends the stream at `total_granule`."""
    pages = [ogg_page([headers[0]], 0, 0, flags=2)]
    pages += [ogg_page([packet], 0, i + 1) for i, packet in enumerate(headers[1:])]
    pages.append(ogg_page([b"\0" * audio_bytes], total_granule, len(headers), flags=4))
    return b"".join(pages)


def vorbis_identification(channels, rate, nominal):
    return (b"\x01vorbis" + u32le(0) + bytes([channels]) + u32le(rate) + u32le(0) + u32le(nominal) + u32le(0) +
            b"\xb8\x01")


def make_oggs():
    ident = vorbis_identification(2, 44100, 112000)
    comments = b"\x03vorbis" + vorbis_comment("Xiph.Org libVorbis I 20200704 (Reducing Environment)", [
        ("TITLE", "שיר הים"),
        ("ARTIST", "نور الهدى"),
        ("ALBUM", "Shores"),
        ("GENRE", "World"),
        ("TRACKNUMBER", "2/10"),
        ("DATE", "2008"),
        ("DESCRIPTION", "Field recording"),
    ]) + b"\x01"
    setup = b"\x05vorbis" + b"\0" * 32
    write("vorbis.ogg", ogg_stream([ident, comments, setup], 44100 * 4))  # 4 s

    head = b"OpusHead\x01\x01" + u16le(312) + u32le(48000) + u16le(0) + b"\0"
    tags = b"OpusTags" + vorbis_comment("libopus 1.3.1", [
        ("TITLE", "Morning Call"),
        ("ARTIST", "Kofi Mensah"),
        ("ALBUM", "Accra Sessions"),
        ("TRACKNUMBER", "11"),
        ("DATE", "2020-02-29"),
        ("ENCODER", "opusenc from opus-tools 0.2"),
    ])
    write("speech.opus", ogg_stream([head, tags], 48000 * 6 + 312))  # 6 s after the pre-skip

    speex = (b"Speex   " + b"speex-1.2.0".ljust(20, b"\0") + u32le(1) + u32le(80) + u32le(16000) + u32le(1) +
             u32le(4) + u32le(1) + struct.pack("<i", -1) + u32le(320) + u32le(0) + u32le(1) + u32le(0) +
             u32le(0) + u32le(0))
    speex_tags = vorbis_comment("Encoded with Speex 1.2.0", [("TITLE", "Voice Memo"), ("ARTIST", "Li Wei")])
    write("memo.spx", ogg_stream([speex, speex_tags], 16000 * 2))  # 2 s

    # FLAC in Ogg: the mapping header, STREAMINFO, then the comment block.
    first = b"\x7fFLAC\x01\x00" + u16be(1) + b"fLaC" + flac_block(0, flac_streaminfo(22050, 1, 16, 22050 * 3))
    comment = flac_block(4, vorbis_comment("reference libFLAC 1.4.2", [
        ("TITLE", "Ogg FLAC Study"), ("ARTIST", "Ana Souza"), ("GENRE", "Ambient")]), last=True)
    write("flac.oga", ogg_stream([first, comment], 22050 * 3))


# ---- MP4 ---------------------------------------------------------------------------


def box(kind, *children):
    body = b"".join(children)
    return u32be(8 + len(body)) + kind + body


def full_box(kind, version_flags, *children):
    return box(kind, u32be(version_flags), *children)


def ilst_text(kind, text):
    return box(kind, full_box(b"data", 1, u32be(0), text.encode("utf-8")))


def ilst_freeform(name, text):
    return box(b"----", full_box(b"mean", 0, b"com.apple.iTunes"), full_box(b"name", 0, name.encode()),
               full_box(b"data", 1, u32be(0), text.encode("utf-8")))


def mp4_track(timescale, duration, sample_entry):
    matrix = u32be(0x10000) + u32be(0) * 3 + u32be(0x10000) + u32be(0) * 3 + u32be(0x40000000)
    tkhd = full_box(b"tkhd", 7, u32be(0) * 2 + u32be(1) + u32be(0) + u32be(duration * 1000 // timescale) +
                    u32be(0) * 2 + u16be(0) * 2 + u16be(0x0100) + u16be(0) + matrix + u32be(0) * 2)
    mdhd = full_box(b"mdhd", 0, u32be(0) * 2 + u32be(timescale) + u32be(duration) + u16be(0x55C4) + u16be(0))
    hdlr = full_box(b"hdlr", 0, u32be(0) + b"soun" + b"\0" * 12 + b"SoundHandler\0")
    stsd = full_box(b"stsd", 0, u32be(1), sample_entry)
    empty_tables = [full_box(name, 0, u32be(0)) for name in (b"stts", b"stsc", b"stco")]
    stsz = full_box(b"stsz", 0, u32be(0) + u32be(0))
    stbl = box(b"stbl", stsd, *empty_tables, stsz)
    minf = box(b"minf", full_box(b"smhd", 0, u32be(0)), stbl)
    return box(b"trak", tkhd, box(b"mdia", mdhd, hdlr, minf))


def mp4a_entry(channels, rate, bitrate):
    # AAC LC at 44.1 kHz: the AudioSpecificConfig 0x12 0x10 for stereo.
    decoder_info = b"\x05\x02\x12\x10"
    decoder = b"\x04" + bytes([13 + len(decoder_info)]) + b"\x40\x15\0\x18\0" + u32be(bitrate) + u32be(bitrate)
    es = b"\x03" + bytes([3 + len(decoder) + len(decoder_info) + 3]) + u16be(1) + b"\0" + decoder + \
        decoder_info + b"\x06\x01\x02"
    return box(b"mp4a", b"\0" * 6 + u16be(1) + b"\0" * 8 + u16be(channels) + u16be(16) + u16be(0) * 2 +
               u32be(rate << 16), full_box(b"esds", 0, es))


def alac_entry(channels, bits, rate, bitrate):
    cookie = full_box(b"alac", 0, u32be(4096) + bytes([0, bits, 40, 10, 14, channels]) + u16be(255) +
                      u32be(0) + u32be(bitrate) + u32be(rate))
    return box(b"alac", b"\0" * 6 + u16be(1) + b"\0" * 8 + u16be(channels) + u16be(bits) + u16be(0) * 2 +
               u32be(rate << 16), cookie)


def mp4_file(brand, seconds, track, items):
    mvhd_matrix = u32be(0x10000) + u32be(0) * 3 + u32be(0x10000) + u32be(0) * 3 + u32be(0x40000000)
    mvhd = full_box(b"mvhd", 0, u32be(0) * 2 + u32be(1000) + u32be(seconds * 1000) + u32be(0x10000) + u16be(0x0100) +
                    b"\0" * 10 + mvhd_matrix + b"\0" * 24 + u32be(2))
    meta = full_box(b"meta", 0, full_box(b"hdlr", 0, u32be(0) + b"mdirappl" + b"\0" * 9), box(b"ilst", *items))
    ftyp = box(b"ftyp", brand, u32be(0), brand, b"isomiso2")
    # The movie box after the media data, as many encoders write it.
    return ftyp + box(b"mdat", b"\0" * 3000) + box(b"moov", mvhd, track, box(b"udta", meta))


def make_mp4s():
    items = [
        ilst_text(b"\xa9nam", "Harbour Lights"),
        ilst_text(b"\xa9ART", "Seo-yeon Kim"),
        ilst_text(b"\xa9alb", "바다의 노래"),
        ilst_text(b"\xa9wrt", "Min-jun Park"),
        ilst_freeform("LYRICIST", "Ji-ho Lee"),
        ilst_text(b"\xa9gen", "Ballad"),
        box(b"trkn", full_box(b"data", 0, u32be(0), u16be(0) + u16be(3) + u16be(12) + u16be(0))),
        ilst_text(b"\xa9day", "2015-10-21T08:00:00Z"),
        ilst_text(b"\xa9cmt", "Remastered"),
        ilst_text(b"\xa9too", "Lavf60.3.100"),
    ]
    write("moov_at_end.m4a", mp4_file(b"M4A ", 5, mp4_track(44100, 44100 * 5, mp4a_entry(2, 44100, 128000)), items))
    book = [
        ilst_text(b"\xa9nam", "Chapter One: The Lighthouse"),
        ilst_text(b"\xa9ART", "Eleanor Hughes"),
        ilst_text(b"\xa9alb", "The Lighthouse Keeper"),
        ilst_text(b"\xa9gen", "Audiobook"),
    ]
    write("book.m4b", mp4_file(b"M4B ", 8, mp4_track(22050, 22050 * 8, alac_entry(1, 16, 22050, 300000)), book))


# ---- ADTS AAC ---------------------------------------------------------------------


def adts_frames(count, frame_bytes=64):
    # MPEG-4 AAC LC, 44.1 kHz (index 4), stereo; 1024 samples a frame.
    header = bytes([0xFF, 0xF1, 0x50, 0x80 | (frame_bytes >> 11), (frame_bytes >> 3) & 0xFF,
                    ((frame_bytes & 7) << 5) | 0x1F, 0xFC])
    return (header + b"\0" * (frame_bytes - 7)) * count


def make_aac():
    tag = id3v2(4, [("TIT2", id3v2_text(4, 3, "Radio Jingle")), ("TPE1", id3v2_text(4, 3, "Station Seven"))])
    write("jingle.aac", tag + adts_frames(130))  # about 3 s


# ---- RIFF WAVE and AIFF ---------------------------------------------------------


def chunk(kind, data, big_endian=False):
    size = u32be(len(data)) if big_endian else u32le(len(data))
    return kind + size + data + (b"\0" if len(data) % 2 else b"")


def make_wav():
    rate, seconds = 8000, 2
    fmt = u16le(1) + u16le(1) + u32le(rate) + u32le(rate * 2) + u16le(2) + u16le(16)
    info = b"INFO" + b"".join(chunk(k, v.encode("ascii") + b"\0") for k, v in [
        (b"INAM", "Station Announcement"), (b"IART", "Rail Voices"), (b"IPRD", "Platform Sounds"),
        (b"IGNR", "Speech"), (b"ICRD", "2011"), (b"ICMT", "Platform 4"),
    ])
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", b"\0" * (rate * 2 * seconds)) + chunk(b"LIST", info)
    write("announcement.wav", b"RIFF" + u32le(len(body)) + body)


def extended80(value):
    """An IEEE 754 80-bit extended number, as AIFF stores its sample rate."""
    exponent = value.bit_length() - 1
    return u16be(16383 + exponent) + struct.pack(">Q", value << (63 - exponent))


def aiff(form, channels, frames, bits, rate, extra_comm=b"", tag=b""):
    comm = u16be(channels) + u32be(frames) + u16be(bits) + extended80(rate) + extra_comm
    sound = u32be(0) * 2 + b"\0" * (frames * channels * bits // 8)
    version = chunk(b"FVER", u32be(0xA2805140), True) if form == b"AIFC" else b""
    body = form + version + chunk(b"COMM", comm, True) + chunk(b"SSND", sound, True)
    if tag:
        body += chunk(b"ID3 ", tag, True)
    return b"FORM" + u32be(len(body)) + body


def make_aiffs():
    tag = id3v2(4, [
        ("TIT2", id3v2_text(4, 3, "아리랑")),
        ("TPE1", id3v2_text(4, 3, "Hana Choi")),
        ("TALB", id3v2_text(4, 3, "Folk Songs")),
        ("TRCK", id3v2_text(4, 3, "01/08")),
        ("TDRC", id3v2_text(4, 3, "2003")),
    ])
    write("folk.aiff", aiff(b"AIFF", 1, 8000 * 3, 8, 8000, tag=tag))  # 3 s
    # AIFF-C with little-endian samples, as some recorders write it.
    write("recorder.aif", aiff(b"AIFC", 1, 8000 * 2, 16, 8000, b"sowt\x00\x00"))  # 2 s


# ---- ASF (WMA) ------------------------------------------------------------------


def guid(text):
    """A GUID in the mixed byte order ASF stores it in."""
    a, b, c, d, e = text.split("-")
    return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)


def asf_object(guid_text, data):
    return guid(guid_text) + u64le(24 + len(data)) + data


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def make_wma():
    seconds, preroll_ms = 4, 3000
    file_props = asf_object("8CABDCA1-A947-11CF-8EE4-00C00C205365",
                            b"\0" * 16 + u64le(0) + u64le(0) + u64le(1) + u64le((seconds * 1000 + preroll_ms) * 10000) +
                            u64le(seconds * 10000000) + u64le(preroll_ms) + u32le(2) + u32le(3200) * 2 +
                            u32le(64000))
    wave = u16le(0x0161) + u16le(2) + u32le(44100) + u32le(8000) + u16le(3200) + u16le(16) + u16le(10) + b"\0" * 10
    stream_props = asf_object("B7DC0791-A9B7-11CF-8EE6-00C00C205365",
                              guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B") +
                              guid("20FB5700-5B55-11CF-A8FD-00805F5C442B") + u64le(0) + u32le(len(wave)) +
                              u32le(0) + u16le(1) + u32le(0) + wave)
    strings = [utf16z(s) for s in ("Winter Road", "Ivan Horvat", "", "Snow all night", "")]
    content = asf_object("75B22633-668E-11CF-A6D9-00AA0062CE6C",
                         b"".join(u16le(len(s)) for s in strings) + b"".join(strings))
    attributes = [
        ("WM/AlbumTitle", 0, utf16z("Northern Roads")),
        ("WM/Composer", 0, utf16z("Luka Novak")),
        ("WM/Writer", 0, utf16z("Petra Kovač")),
        ("WM/Genre", 0, utf16z("Folk")),
        ("WM/TrackNumber", 3, u32le(6)),
        ("WM/Year", 0, utf16z("2005")),
    ]
    extended = asf_object("D2D0A440-E307-11D2-97F0-00A0C95EA850", u16le(len(attributes)) + b"".join(
        u16le(len(utf16z(name))) + utf16z(name) + u16le(kind) + u16le(len(value)) + value
        for name, kind, value in attributes))
    codec_name, codec_info = utf16z("Windows Media Audio 9.2"), utf16z("64 kbps, 44 kHz, stereo")
    codecs = asf_object("86D15240-311D-11D0-A3A4-00A0C90348F6",
                        guid("86D15241-311D-11D0-A3A4-00A0C90348F6") + u32le(1) + u16le(2) +
                        u16le(len(codec_name) // 2) + codec_name + u16le(len(codec_info) // 2) + codec_info +
                        u16le(2) + b"\x61\x01")
    objects = [file_props, stream_props, content, extended, codecs]
    header = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + u64le(30 + sum(map(len, objects))) + \
        u32le(len(objects)) + b"\x01\x02" + b"".join(objects)
    data = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C") + u64le(50 + 3200) + b"\0" * 16 + u64le(1) + \
        b"\x01\x01" + b"\0" * 3200
    write("winter.wma", header + data)


# ---- APEv2-tagged formats: Monkey's Audio, WavPack, Musepack ----------------


def apev2(items):
    """An APEv2 tag with its header and footer; items (key, UTF-8 text)."""
    body = b"".join(u32le(len(v.encode())) + u32le(0) + k.encode("ascii") + b"\0" + v.encode() for k, v in items)
    size = len(body) + 32

    def frame(is_header):
        flags = 0x80000000 | (0x20000000 if is_header else 0)
        return b"APETAGEX" + u32le(2000) + u32le(size) + u32le(len(items)) + u32le(flags) + b"\0" * 8

    return frame(True) + body + frame(False)


def make_ape():
    blocks_per_frame, frames, final = 73728, 3, 44100 * 5 - 2 * 73728  # 5 s at 44.1 kHz
    frame_data = b"\0" * 4000
    descriptor = (b"MAC " + u16le(3990) + u16le(0) + u32le(52) + u32le(24) + u32le(frames * 4) + u32le(44) +
                  u32le(len(frame_data)) + u32le(0) + u32le(0) + b"\0" * 16)
    header = u16le(2000) + u16le(0) + u32le(blocks_per_frame) + u32le(final) + u32le(frames) + u16le(16) + \
        u16le(2) + u32le(44100)
    tag = apev2([("Title", "Stillwater"), ("Artist", "Kaito Mori"), ("Album", "Reflections"),
                 ("Composer", "Kaito Mori"), ("Genre", "Piano"), ("Track", "4/10"), ("Year", "2012"),
                 ("Comment", "Lossless master")])
    write("stillwater.ape", descriptor + header + u32le(0) * frames + b"\0" * 44 + frame_data + tag)


def make_wavpack():
    samples = 44100 * 3
    # 16 bits (1), stereo, initial and final block, 44.1 kHz (index 9).
    flags = 1 | (1 << 11) | (1 << 12) | (9 << 23)
    data = b"\0" * 1500
    block = b"wvpk" + u32le(24 + len(data)) + u16le(0x410) + b"\0\0" + u32le(samples) + u32le(0) + \
        u32le(samples) + u32le(flags) + u32le(0) + data
    tag = apev2([("Title", "Tide Pools"), ("Artist", "Aroha Ngata"), ("Album", "Coastline"),
                 ("Track", "9"), ("Year", "2018"), ("Encoder", "WavPack 5.6.0")])
    write("tide.wv", block + tag)


def make_musepack():
    frames = 115  # (115 * 1152 - 576) / 44100: 2.99 s
    header = b"MP+\x07" + u32le(frames) + u32le(0x00000000) + b"\0" * 16
    tag = apev2([("Title", "Lantern Festival"), ("Artist", "Mei Chen"), ("Album", "Evening Market"),
                 ("Genre", "Electronic"), ("Track", "1")])
    write("lantern.mpc", header + b"\0" * 4000 + tag)


# ---- MIDI -------------------------------------------------------------------------


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def meta(kind, data):
    return b"\xff" + bytes([kind]) + varlen(len(data)) + data


def track(*events):
    """`events`: (delta ticks, event bytes); the end of the track follows."""
    body = b"".join(varlen(delta) + event for delta, event in events) + b"\0" + meta(0x2F, b"")
    return b"MTrk" + u32be(len(body)) + body


def smf(format_type, division, tracks):
    return b"MThd" + u32be(6) + u16be(format_type) + u16be(len(tracks)) + u16be(division) + b"".join(tracks)


GM_SYSTEM_ON = b"\xf0\x05\x7e\x7f\x09\x01\xf7"


def tempo(bpm):
    return meta(0x51, (60000000 // bpm).to_bytes(3, "big"))


def notes(channel, pitch, count, ticks):
    """`count` notes of `ticks` each on `channel`: after the first event in
    running status, each ending as a note-on of velocity 0."""
    events = [(0, bytes([0x90 | channel, pitch, 100])), (ticks, bytes([pitch, 0]))]
    for _ in range(count - 1):
        events += [(0, bytes([pitch, 100])), (ticks, bytes([pitch, 0]))]
    return events


def make_midis():
    # Format 1, 480 ticks a quarter: 3/4 in E minor, 8 quarters at 120 bpm
    # (4 s), then 8 at 60 bpm (8 s): 12 s in all.
    conductor = track((0, meta(0x03, "Waltz of the Lanterns".encode())),
                      (0, meta(0x02, "© 2024 Lantern Ensemble".encode())), (0, meta(0x58, b"\x03\x02\x18\x08")),
                      (0, meta(0x59, b"\x01\x01")), (0, tempo(120)), (3840, tempo(60)), (3840, meta(0x01, b"fine")))
    piano = track((0, GM_SYSTEM_ON), (0, meta(0x03, b"Piano")), (0, b"\xc0\x00"),
                  *notes(0, 64, 16, 480))
    strings = track((0, meta(0x03, b"Strings")), (0, b"\xc1\x30"), (0, meta(0x04, b"Violin section")),
                    *notes(1, 52, 8, 960))
    write("waltz.mid", smf(1, 480, [conductor, piano, strings]))

    # Format 0, no System On message: drums on channel 10 and a bass make
    # it a General MIDI sequence by its use of the percussion channel.
    events = [(0, meta(0x03, "Ритм".encode())), (0, tempo(100)), (0, b"\xc2\x21")]
    for _ in range(8):
        events += [(0, b"\x99\x24\x64"), (0, b"\x92\x28\x50"), (240, b"\x89\x24\x00"), (0, b"\x82\x28\x00")]
    groove = smf(0, 240, [track(*events)])
    write("groove.midi", groove)  # 8 quarters at 100 bpm: 4.8 s
    # The same in a RIFF "RMID" file, after a chunk of another kind.
    riff = b"RMID" + chunk(b"DISP", u32le(1) + b"Groove\0") + chunk(b"data", groove)
    write("riff.mid", b"RIFF" + u32le(len(riff)) + riff)

    # Karaoke: the conventional "@" lines, syllables as text events.
    words = track((0, meta(0x01, b"@KMIDI KARAOKE FILE")), (0, meta(0x01, b"@TMoon River Song")),
                  (0, meta(0x01, b"@TAnonymous")), (480, meta(0x01, b"\\Moon ")), (240, meta(0x01, b"ri")),
                  (240, meta(0x01, b"ver ")), (480, meta(0x01, b"/wider ")), (480, meta(0x01, b"than a mile")))
    melody = track((0, b"\xc0\x49"), *notes(0, 67, 6, 480))
    write("moon.kar", smf(1, 480, [track((0, tempo(90))), words, melody]))

    # SMPTE time: 25 frames a second, 40 ticks a frame; 2000 ticks: 2 s.
    write("smpte.mid", smf(0, 0xE728, [track((0, b"\x90\x3c\x40"), (2000, b"\x80\x3c\x00"))]))


def main():
    os.makedirs(OUT, exist_ok=True)
    make_mp3s()
    make_flac()
    make_oggs()
    make_mp4s()
    make_aac()
    make_wav()
    make_aiffs()
    make_wma()
    make_ape()
    make_wavpack()
    make_musepack()
    make_midis()


if __name__ == "__main__":
    main()
