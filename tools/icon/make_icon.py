#!/usr/bin/env python3
"""Draws ミルネ's icon: an anime eye ("miru", to see) on the page's rounded
brand square, in the page's colours (app/static/style.css, .brand-mark).

    python3 tools/icon/make_icon.py [--preview DIR]

Writes two checked-in files, so that no build needs Python: the Windows
programs' icon packaging/windows/mirune.ico (16 to 256 px) and the page's
favicon app/static/favicon.ico (16, 32, 48 px). --preview also writes each
size as a PNG, and a sheet of all of them, into DIR to be looked at.

Every size is drawn large and scaled down, so edges are smooth; 16 to 24 px
get a simpler eye with heavier lines, laid on their own pixel grid, since the
full drawing's thin lash and second highlight turn to mud there. Needs Pillow
(Debian's python3-pil).
"""

import argparse
import io
import pathlib
import struct

from PIL import Image, ImageChops, ImageDraw

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
WINDOWS_ICON = ROOT / "packaging" / "windows" / "mirune.ico"
FAVICON = ROOT / "app" / "static" / "favicon.ico"
WINDOWS_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
FAVICON_SIZES = (16, 32, 48)
SIMPLE_BELOW = 32  # sizes under this get the simpler drawing

# The brand square's gradient and the page's ink (style.css).
GRADIENT_FROM = (0x7D, 0x8C, 0xF0)
GRADIENT_TO = (0xE6, 0xA3, 0xC3)
INK = (0x2B, 0x2D, 0x35)
IRIS_TOP = (0x2A, 0x33, 0x86)
IRIS_BOTTOM = (0x6F, 0x82, 0xE8)
PUPIL = (0x1A, 0x1F, 0x55)
WHITE = (0xFF, 0xFF, 0xFF)


# ---- geometry: shapes in the unit square, scaled when drawn ---------------------


def bezier(p0, p1, p2, p3, steps=64):
    """Points along a cubic Bézier curve, both ends included."""
    points = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        points.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                       u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return points


def ribbon(points, width_at):
    """The outline of a stroke along `points` whose width at fraction t of the
    way is width_at(t): a tapered brush line as one polygon."""
    left, right = [], []
    last = len(points) - 1
    for i, (x, y) in enumerate(points):
        ax, ay = points[max(i - 1, 0)]
        bx, by = points[min(i + 1, last)]
        dx, dy = bx - ax, by - ay
        length = (dx * dx + dy * dy) ** 0.5 or 1.0
        nx, ny = -dy / length, dx / length
        half = width_at(i / last) / 2
        left.append((x + nx * half, y + ny * half))
        right.append((x - nx * half, y - ny * half))
    return left + right[::-1]


class Eye:
    """One eye's shapes: the opening (upper and lower lid), the iris and pupil,
    the highlights and the lashes, all in unit coordinates."""

    def __init__(self, simple):
        if simple:
            inner, outer = (0.14, 0.58), (0.86, 0.50)
            self.upper = bezier(inner, (0.20, 0.26), (0.74, 0.22), outer)
            self.lower = bezier(outer, (0.80, 0.80), (0.26, 0.86), inner)
            self.iris = (0.50, 0.56, 0.205, 0.255)
            self.iris_rim = 0
            self.pupil = None
            self.highlights = [(0.435, 0.445, 0.085)]
            self.upper_lash = ribbon(self.upper, lambda t: 0.11 + 0.05 * t)
            self.lower_lash = None
            self.flick = (bezier(outer, (0.90, 0.46), (0.93, 0.41), (0.965, 0.33), 24) +
                          bezier((0.965, 0.33), (0.90, 0.36), (0.82, 0.32), (0.70, 0.29), 24))
        else:
            inner, outer = (0.17, 0.58), (0.84, 0.48)
            self.upper = bezier(inner, (0.23, 0.29), (0.71, 0.24), outer)
            self.lower = bezier(outer, (0.78, 0.76), (0.30, 0.82), inner)
            self.iris = (0.51, 0.56, 0.175, 0.225)
            self.iris_rim = 0.014
            self.pupil = (0.51, 0.585, 0.085, 0.115)
            self.highlights = [(0.445, 0.455, 0.062), (0.585, 0.655, 0.03)]
            # Thin at the inner corner, heavy over the iris, narrowing into the wing.
            self.upper_lash = ribbon(self.upper, lambda t: 0.03 + 0.065 * min(t * 1.3, 1.0) - 0.3 * max(t - 0.88, 0))
            # The lower lid's outer half, fading towards the middle.
            self.lower_lash = ribbon(self.lower[:30], lambda t: 0.028 * (1 - t) + 0.004)
            # A wing at the outer corner: out and up from the lid, back along the lash's top.
            self.flick = (bezier(outer, (0.885, 0.455), (0.915, 0.41), (0.945, 0.335), 24) +
                          bezier((0.945, 0.335), (0.885, 0.365), (0.80, 0.345), (0.70, 0.33), 24))


# ---- drawing ---------------------------------------------------------------------


def scaled(points, size):
    return [(x * size, y * size) for x, y in points]


def ellipse_box(cx, cy, rx, ry, size):
    return [(cx - rx) * size, (cy - ry) * size, (cx + rx) * size, (cy + ry) * size]


def vertical_gradient(size, top, bottom, box):
    """A size×size picture shading from `top` to `bottom` across box's height."""
    y0, y1 = box[1], box[3]
    column = Image.new("RGB", (1, size))
    for y in range(size):
        t = min(max((y - y0) / max(y1 - y0, 1), 0.0), 1.0)
        column.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return column.resize((size, size))


def diagonal_gradient(size):
    """The brand square's 135° gradient, top left to bottom right."""
    small = Image.new("RGB", (64, 64))
    for y in range(64):
        for x in range(64):
            t = (x + y) / 126
            small.putpixel((x, y), tuple(round(a + (b - a) * t) for a, b in zip(GRADIENT_FROM, GRADIENT_TO)))
    return small.resize((size, size), Image.Resampling.BILINEAR)


def mask(size, paint):
    """An 8-bit mask of what `paint(draw)` fills."""
    layer = Image.new("L", (size, size), 0)
    paint(ImageDraw.Draw(layer))
    return layer


def draw(size, simple):
    """The whole icon at `size` px (meant to be scaled down), RGBA."""
    eye = Eye(simple)
    icon = Image.new("RGBA", (size, size), (0, 0, 0, 0))

    margin = 0.0 if simple else 0.03
    radius = 0.2 if simple else 0.22
    square = mask(size, lambda d: d.rounded_rectangle(
        [margin * size, margin * size, (1 - margin) * size - 1, (1 - margin) * size - 1],
        radius=radius * size, fill=255))
    icon.paste(diagonal_gradient(size), (0, 0), square)

    opening = mask(size, lambda d: d.polygon(scaled(eye.upper + eye.lower, size), fill=255))
    icon.paste(WHITE, (0, 0), opening)

    iris_box = ellipse_box(*eye.iris, size)
    iris = mask(size, lambda d: d.ellipse(iris_box, fill=255))
    if eye.iris_rim:
        icon.paste(PUPIL, (0, 0), ImageChops.multiply(iris, opening))
        cx, cy, rx, ry = eye.iris
        iris_box = ellipse_box(cx, cy, rx - eye.iris_rim, ry - eye.iris_rim, size)
        iris = mask(size, lambda d: d.ellipse(iris_box, fill=255))
    icon.paste(vertical_gradient(size, IRIS_TOP, IRIS_BOTTOM, iris_box), (0, 0), ImageChops.multiply(iris, opening))
    if eye.pupil:
        pupil = mask(size, lambda d: d.ellipse(ellipse_box(*eye.pupil, size), fill=255))
        icon.paste(PUPIL, (0, 0), ImageChops.multiply(pupil, opening))
    for cx, cy, r in eye.highlights:
        spot = mask(size, lambda d: d.ellipse(ellipse_box(cx, cy, r, r, size), fill=255))
        icon.paste(WHITE, (0, 0), ImageChops.multiply(spot, opening))

    lashes = [eye.upper_lash, eye.lower_lash, eye.flick]
    ink = mask(size, lambda d: [d.polygon(scaled(shape, size), fill=255) for shape in lashes if shape])
    icon.paste(INK, (0, 0), ink)
    # Nothing is drawn outside the rounded square.
    icon.putalpha(ImageChops.multiply(icon.getchannel("A"), square))
    return icon


def render(size):
    """The icon at `size` px: drawn at least 1024 px large, then scaled down."""
    factor = max(1024 // size, 4)
    big = draw(size * factor, simple=size < SIMPLE_BELOW)
    return big.resize((size, size), Image.Resampling.LANCZOS, reducing_gap=3.0)


# ---- the ICO file ------------------------------------------------------------------


def dib(image):
    """An icon image as Windows keeps it in an ICO: a 32-bit BITMAPINFOHEADER
    of double height, the pixels bottom-up as BGRA, then the 1-bit AND mask."""
    width, height = image.size
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        for x in range(width):
            r, g, b, a = image.getpixel((x, y))
            pixels += bytes((b, g, r, a))
    row_bytes = ((width + 31) // 32) * 4
    and_mask = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(width):
            if image.getpixel((x, y))[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        and_mask += row
    return header + bytes(pixels) + bytes(and_mask)


def png(image):
    out = io.BytesIO()
    image.save(out, "PNG", optimize=True)
    return out.getvalue()


def ico(images):
    """The ICO file of the given images, smallest first; 256 px as PNG (as
    Windows' own icons keep it), the rest as bitmaps, which every reader takes."""
    entries = [(image.size[0], png(image) if image.size[0] >= 256 else dib(image)) for image in images]
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(directory) + 16 * len(entries)
    data = b""
    for size, payload in entries:
        side = 0 if size >= 256 else size  # 0 means 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(payload), offset + len(data))
        data += payload
    return directory + data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", type=pathlib.Path, help="also write PNG previews into this folder")
    args = parser.parse_args()

    images = {size: render(size) for size in WINDOWS_SIZES}
    WINDOWS_ICON.parent.mkdir(parents=True, exist_ok=True)
    WINDOWS_ICON.write_bytes(ico([images[size] for size in WINDOWS_SIZES]))
    FAVICON.write_bytes(ico([images[size] for size in FAVICON_SIZES]))
    print(f"wrote {WINDOWS_ICON.relative_to(ROOT)} and {FAVICON.relative_to(ROOT)}")

    if args.preview:
        args.preview.mkdir(parents=True, exist_ok=True)
        for size, image in images.items():
            image.save(args.preview / f"icon-{size}.png")
        write_sheet(images, args.preview / "icon-sheet.png")


def write_sheet(images, path):
    """Every size on a light and a dark strip, each also enlarged 8× (16 to 48
    px) with hard pixel edges, to judge the small ones as a screen shows them."""
    strips = [(0xF5, 0xF4, 0xF1), (0x20, 0x22, 0x28)]
    width = sum(size + 16 for size in images) + 16
    zoomed = [size for size in images if size <= 48]
    zoom_width = sum(size * 8 + 16 for size in zoomed) + 16
    height = (256 + 32) * 2 + (48 * 8 + 32) * 2
    sheet = Image.new("RGB", (max(width, zoom_width), height), WHITE)
    top = 0
    for colour in strips:
        ImageDraw.Draw(sheet).rectangle([0, top, sheet.width, top + 256 + 32], fill=colour)
        x = 16
        for size, image in images.items():
            sheet.paste(image, (x, top + 16), image)
            x += size + 16
        top += 256 + 32
    for colour in strips:
        ImageDraw.Draw(sheet).rectangle([0, top, sheet.width, top + 48 * 8 + 32], fill=colour)
        x = 16
        for size in zoomed:
            big = images[size].resize((size * 8, size * 8), Image.Resampling.NEAREST)
            sheet.paste(big, (x, top + 16), big)
            x += size * 8 + 16
        top += 48 * 8 + 32
    sheet.save(path)


if __name__ == "__main__":
    main()
