#!/usr/bin/python3
"""Reads a screenshot of the program's window (binary PPM on stdin) and checks its panel as a
reader sees it. Argument: the screen's scale (1 or 2). The panel is the box of its red #B31515;
the version and status lines lie in its lower band, left of the Update button, the gauge below
them. Prints what it measured; FAIL lines and status 1 when the panel is not 400 x 170 times the
scale, a text there stands out from the red by less than 4.5:1, or the gauge by less than 3:1."""
import sys

RED = (0xB3, 0x15, 0x15)


def luminance(rgb):
    def channel(v):
        c = v / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + 3 * width * height]


def main():
    scale = int(sys.argv[1])
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    at = lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])  # noqa: E731
    red = [(x, y) for y in range(height) for x in range(width) if at(x, y) == RED]
    if not red:
        print("FAIL: no panel red")
        return 1
    left, top = min(x for x, _ in red), min(y for _, y in red)
    right, bottom = max(x for x, _ in red), max(y for _, y in red)
    w, h = right - left + 1, bottom - top + 1
    failed = False
    if abs(w - 400 * scale) > 2 * scale or abs(h - 170 * scale) > 2 * scale:
        print("FAIL: panel %dx%d, not %dx%d" % (w, h, 400 * scale, 170 * scale))
        failed = True

    def strongest(x0, x1, y0, y1):
        return max((contrast(at(x, y), RED) for y in range(top + int(y0 * h), top + int(y1 * h))
                    for x in range(left + int(x0 * w), left + int(x1 * w))), default=1.0)

    texts = strongest(0.0, 0.65, 0.52, 0.90)
    gauge = strongest(0.0, 1.0, 0.90, 1.0)
    if texts < 4.5:
        print("FAIL: the panel's texts stand out by %.1f:1" % texts)
        failed = True
    if gauge < 3.0:
        print("FAIL: the gauge stands out by %.1f:1" % gauge)
        failed = True
    print("panel %dx%d, texts %.1f:1, gauge %.1f:1" % (w, h, texts, gauge))
    return 1 if failed else 0


sys.exit(main())
