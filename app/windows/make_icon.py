#!/usr/bin/env python3
"""Writes the program's icon file from the logo's PNG icons: every size given, each at 4, 8 and 32
bits per pixel, as the resource compiler turns them into one icon group.

Usage: make_icon.py OUTPUT.ico ICON.png...   (8-bit palette PNGs, largest first)
Standard library only, so that the Windows build needs nothing more than Python.
"""
import struct
import sys
import zlib

# The 16 colours every 4-bit icon is drawn with (the classic VGA set).
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def read_png(path):
    """An 8-bit palette PNG as (width, height, rows of palette indices, palette, alpha per index)."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit(f'{path}: not a PNG')
    pos, idat, palette, alpha = 8, b'', [], []
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour != 3 or interlace != 0:
                sys.exit(f'{path}: only 8-bit palette PNGs without interlace')
        elif kind == b'PLTE':
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b'tRNS':
            alpha = list(body)
        elif kind == b'IDAT':
            idat += body
    alpha += [255] * (len(palette) - len(alpha))
    raw = zlib.decompress(idat)
    rows, previous = [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for x in range(width):
            left = cur[x - 1] if x else 0
            up, corner = previous[x], previous[x - 1] if x else 0
            if kind == 1:
                cur[x] = (cur[x] + left) & 255
            elif kind == 2:
                cur[x] = (cur[x] + up) & 255
            elif kind == 3:
                cur[x] = (cur[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                cur[x] = (cur[x] + pred) & 255
        rows.append(bytes(cur))
        previous = cur
    return width, height, rows, palette, alpha


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def pad4(row):
    return row + b'\0' * (-len(row) % 4)


def icon_image(png, bits):
    """One icon image: BITMAPINFOHEADER, palette, colour bitmap and mask, rows bottom up."""
    width, height, rows, palette, alpha = png
    colours = {4: 16, 8: 256, 32: 0}[bits]
    table = VGA16 if bits == 4 else palette + [(0, 0, 0)] * (256 - len(palette))
    to_vga = [nearest(c, VGA16) for c in palette]
    xor, mask = b'', b''
    for row in reversed(rows):
        if bits == 32:
            line = b''.join(bytes((palette[i][2], palette[i][1], palette[i][0], alpha[i]))
                            for i in row)
        elif bits == 8:
            line = bytes(row)
        else:
            line = bytes((to_vga[row[x]] << 4) | (to_vga[row[x + 1]] if x + 1 < width else 0)
                         for x in range(0, width, 2))
        xor += pad4(line)
        bits_of_mask = [1 if alpha[i] < 128 else 0 for i in row]
        mask += pad4(bytes(sum(b << (7 - k) for k, b in enumerate(bits_of_mask[x:x + 8]))
                           for x in range(0, width, 8)))
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, bits, 0, len(xor) + len(mask),
                         0, 0, colours, 0)
    rgbquads = b''.join(bytes((b, g, r, 0)) for r, g, b in table) if colours else b''
    return header + rgbquads + xor + mask


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    images = []
    for path in sys.argv[2:]:
        png = read_png(path)
        for bits in (4, 8, 32):
            images.append((png[0], png[1], bits, icon_image(png, bits)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for width, height, bits, data in images:
        out += struct.pack('<BBBBHHII', width % 256, height % 256, 16 if bits == 4 else 0, 0, 1,
                           bits, len(data), offset)
        offset += len(data)
    out += b''.join(data for *_, data in images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
