#!/usr/bin/env python3
"""Reads a binary PPM (P6, 8 bits) on stdin and writes it as XPM text with two characters per
pixel, the given colour first. Usage: ppm_to_xpm.py NAME FIRST_COLOUR < in.ppm > out.xpm"""
import sys

def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255'
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + 3 * width * height]
    return width, height, [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]

def main():
    name, first = sys.argv[1], sys.argv[2]
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    first_rgb = tuple(int(first[i:i + 2], 16) for i in (1, 3, 5))
    colours = [first_rgb] + sorted(set(pixels) - {first_rgb})
    chars = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in '"\\']
    assert len(colours) <= len(chars) ** 2
    code = {rgb: chars[i // len(chars)] + chars[i % len(chars)] for i, rgb in enumerate(colours)}
    out = ['/* XPM */', 'static const char *const %s[] = {' % name,
           '"%d %d %d 2",' % (width, height, len(colours))]
    out += ['"%s c #%02X%02X%02X",' % ((code[rgb],) + rgb) for rgb in colours]
    rows = ['"%s"' % ''.join(code[p] for p in pixels[y * width:(y + 1) * width]) for y in range(height)]
    out.append(',\n'.join(rows))
    out.append('};')
    sys.stdout.write('\n'.join(out) + '\n')

main()
