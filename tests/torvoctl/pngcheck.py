"""Decodes a PNG file with zlib alone, so a picture's pixels can be checked, not only its header."""

import struct
import zlib


def decode(path):
    """Returns (width, height, rows) where rows is a list of bytes objects of RGB triples.
    Raises ValueError for anything that is not a whole 8-bit RGB/RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, idat, header, ended = 8, [], None, False
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xffffffff != crc:
            raise ValueError("bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            ended = True
            break
        pos += 12 + length
    if header is None or not ended:
        raise ValueError("truncated PNG")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unexpected PNG format %r" % (header,))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xff
            elif kind == 2:
                line[i] = (line[i] + b) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        prev = line
        rows.append(bytes(line) if bpp == 3 else bytes(
            v for k, v in enumerate(line) if k % 4 != 3))
    return width, height, rows


def ink_share_and_colours(rows, step=3):
    """Share of sampled pixels that are not white, and the set of distinct sampled colours."""
    inked = total = 0
    colours = set()
    for row in rows[::step]:
        for x in range(0, len(row) - 2, 3 * step):
            px = row[x:x + 3]
            total += 1
            colours.add(px)
            if px != b"\xff\xff\xff":
                inked += 1
    return inked / max(total, 1), colours


def pixel(rows, x, y):
    return rows[y][3 * x:3 * x + 3]


def is_ink(px):
    """Anything drawn: not the white page."""
    return px != b"\xff\xff\xff"


def is_dark(px):
    """Black ink, or the grey of its anti-aliased edge."""
    return max(px) < 160


def is_vivid(px):
    """A coloured mark (a dot, a ring, a bar), not black, white or a grey."""
    return max(px) - min(px) > 60


def runs(flags):
    """(start, end) of each run of true values, end exclusive."""
    out, start = [], None
    for i, f in enumerate(list(flags) + [False]):
        if f and start is None:
            start = i
        elif not f and start is not None:
            out.append((start, i))
            start = None
    return out


def frames(rows, x0, x1, least):
    """Rows within [x0, x1) that hold a dark horizontal run of at least `least` pixels: the top
    and bottom edges of the panels' frames there."""
    found = []
    for y, row in enumerate(rows):
        flags = [is_dark(row[3 * x:3 * x + 3]) for x in range(x0, x1)]
        if any(e - s >= least for s, e in runs(flags)):
            found.append(y)
    return found


def frame_sides(rows, top, bottom, x0, x1):
    """Columns within [x0, x1) dark from `top` to `bottom` but for a few pixels: a frame's sides
    (text and marks never run that far upright)."""
    span = range(top + 3, bottom - 2)
    return [x for x in range(x0, x1)
            if sum(is_dark(pixel(rows, x, y)) for y in span) >= 0.9 * len(span)]
