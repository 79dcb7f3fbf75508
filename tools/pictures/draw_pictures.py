#!/usr/bin/env python3
"""Draws every thumbnail of the page (app/static/thumbs/*.jpg) and the eye
reference sheets (app/refs/eyes_*_bw.png) from the drawings in this folder.

    python3 tools/pictures/draw_pictures.py            # redraw everything
    python3 tools/pictures/draw_pictures.py --svg DIR  # also keep the SVGs

The women's catalogue parts are numbered from character_catalog.yaml, so a new
catalogue row needs one entry in WOMEN_PARTS below and a re-run; the men's and
mascot tables are built into the program and listed here in their order.
Needs python3 with PyYAML, Debian's chromium (renders the SVGs) and
ImageMagick's convert (cuts and encodes); none of them is needed to run ミルネ.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import yaml

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree

from figure import SOFT, STRONG, eye_pair  # noqa: E402
from portrait import portrait  # noqa: E402
import mascot  # noqa: E402

ROOT = HERE.parent.parent
THUMBS = ROOT / "app" / "static" / "thumbs"
REFS = ROOT / "app" / "refs"
TILE_W, TILE_H = 240, 320
JPEG_QUALITY = 85

# Catalogue id -> drawing, for the women's parts that come from the catalogue.
WOMEN_PARTS = {
    "eyes": {"1": "big", "2": "standard", "3": "almond", "4": "sharp", "5": "sleepy"},
    "bangs": {"1": "blunt", "2": "natural", "3": "short", "4": "center", "5": "long", "6": "side", "7": "none"},
    "hair_back": {"1": "short", "2": "bob", "3": "semi", "4": "long", "5": "waves", "6": "ponytail",
                  "7": "twintails", "8": "halfup", "9": "bun", "10": "braid"},
    "eyebrows": {"1": "natural", "2": "thin", "3": "thick", "4": "straight", "5": "down"},
    "age": {"10s": "10s", "20s": "20s", "30-40s": "30-40s", "50-60s": "50-60s", "70s": "70s"},
    "outfit": {"1": "sailor", "2": "blazer", "3": "suit", "4": "labcoat", "5": "hoodie", "6": "dress",
               "7": "maid", "8": "miko", "9": "yukata", "10": "track", "11": "nurse", "12": "armor"},
}

# The built-in tables, in their order.
EYE_ANGLE = ["standard", "tsurime", "tareme"]
FACE_SHAPE = ["round", "oval", "long", "sharp"]
MEN = {
    "eyes": ["big", "standard", "almond", "sanpaku", "sleepy"],
    "hair_back": ["buzz", "crew", "twoblock", "mushroom", "center", "sidepart", "slick", "wolf", "ponytail", "curly"],
    "eyebrows": ["natural", "thin", "thick", "straight", "rising", "down"],
    "facial_hair": ["none", "stubble", "mustache", "goatee", "both", "full"],
    "face_shape": ["round", "oval", "long", "square", "sharp"],
    "age": ["10s", "20s", "30-40s", "50-60s", "70s"],
    "body": ["slim", "average", "muscular", "burly", "chubby"],
    "outfit": ["gakuran", "blazer", "suit", "labcoat", "hoodie", "tshirt", "camo", "coveralls", "track", "kimono",
               "butler", "armor"],
}

# Which eye shapes each sheet shows, as option 1, 2, ... of that gender's eyes table.
WOMEN_SHEET_EYES = WOMEN_PARTS["eyes"]
MEN_SHEET_EYES = MEN["eyes"]


# ---- the style presets: the same face drawn in each preset's manner --------

def style_pens(key, gender):
    hair = "#c98d63" if gender == "female" else "#5a4650"
    eyes = "#3f7fd0" if gender == "female" else "#7a5232"
    if key == "A":  # retro cel: thin dark lines, saturated colours, shine bands
        pen = {"line": "#1e1b22", "fill": "#ffe2cc", "hair": "#8b62d0" if gender == "female" else "#34305e",
               "iris": "#d0305a" if gender == "female" else "#2d6ac8", "w": 1.5}
        shine = ('<path d="M 84 92 C 100 80, 140 80, 156 92" fill="none" stroke="#ffffff" stroke-width="5" '
                 'stroke-linecap="round" opacity="0.85"/>'
                 '<path d="M 86 104 C 100 96, 140 96, 154 104" fill="none" stroke="#ffffff" stroke-width="2" '
                 'stroke-linecap="round" opacity="0.7"/>')
        clothes = dict(pen, fill="#f7f3e8")
        return {"base": pen, "body": clothes, "overlay": shine}, {"face": "sharp", "eyes": "big"}, "", ""
    if key == "B":  # painterly: gradients, soft light, lines barely there
        defs = ('<defs><radialGradient id="hairB" cx="0.4" cy="0.25" r="0.9">'
                f'<stop offset="0" stop-color="#f2c79d"/><stop offset="0.45" stop-color="{hair}"/>'
                '<stop offset="1" stop-color="#5b3b2e"/></radialGradient>'
                '<radialGradient id="skinB" cx="0.45" cy="0.35" r="0.8"><stop offset="0" stop-color="#fff3ea"/>'
                '<stop offset="1" stop-color="#efc3ad"/></radialGradient>'
                '<radialGradient id="irisB" cx="0.5" cy="0.7" r="0.7"><stop offset="0" stop-color="#9fd4ff"/>'
                f'<stop offset="1" stop-color="{eyes}"/></radialGradient>'
                '<filter id="softB"><feGaussianBlur stdDeviation="3"/></filter></defs>')
        pen = {"line": "#5a4038", "fill": "url(#skinB)", "hair": "url(#hairB)", "iris": "url(#irisB)", "w": 1.3}
        glow = ('<g filter="url(#softB)" opacity="0.7"><ellipse cx="96" cy="96" rx="22" ry="8" fill="#fff"/>'
                '<ellipse cx="150" cy="190" rx="10" ry="6" fill="#f6a6a0"/>'
                '<ellipse cx="90" cy="190" rx="10" ry="6" fill="#f6a6a0"/></g>')
        clothes = dict(pen, fill="#e9e4f2")
        return {"base": pen, "body": clothes, "overlay": glow}, {}, defs, ""
    if key == "D":  # watercolour: pale washes, coloured wobbly lines
        defs = ('<defs><filter id="washD"><feTurbulence type="fractalNoise" baseFrequency="0.035" numOctaves="2" '
                'seed="4"/><feDisplacementMap in="SourceGraphic" scale="4"/></filter>'
                '<filter id="bleedD"><feGaussianBlur stdDeviation="1.2"/></filter></defs>')
        pen = {"line": "#a07f8f", "fill": "#fff3ec", "hair": "#f0c3cf" if gender == "female" else "#b9c3dc",
               "iris": "#8cc7e8", "w": 1.7}
        clothes = dict(pen, fill="#f4f7fb")
        return {"base": pen, "body": clothes}, {}, defs, "url(#washD)"
    # C, the default: modern anime with clean even lines and two-tone cel shade
    pen = {"line": "#3b2f35", "fill": "#fde8da", "hair": hair, "iris": eyes, "w": 2.2}
    shade = ('<path d="M 106 214 C 112 222, 128 222, 134 214 L 134 226 C 126 232, 114 232, 106 226 Z" '
             'fill="#d9a28f" opacity="0.55"/>')
    clothes = dict(pen, fill="#ffffff")
    return {"base": pen, "body": clothes, "overlay": shade}, {}, "", ""


def style_svg(key, gender):
    pens, choice, defs, filt = style_pens(key, gender)
    svg = portrait(gender, pens=pens, **choice)
    if defs or filt:
        head, rest = svg.split('<g transform=', 1)
        body = '<g transform=' + rest[: -len("</svg>")]
        if filt:
            body = f'<g filter="{filt}">{body}</g>'
        svg = head + defs + body + "</svg>"
    return svg


# ---- the list of pictures -----------------------------------------------------

def catalogue():
    with open(ROOT / "character_catalog.yaml", encoding="utf-8") as f:
        return yaml.safe_load(f)["parts"]


def style_keys():
    with open(ROOT / "app" / "styles.yaml", encoding="utf-8") as f:
        return [str(k) for k in yaml.safe_load(f)["presets"]]


def women_ids(cat, part):
    ids = [str(i) for i in cat[part]["items"]]
    missing = [i for i in ids if i not in WOMEN_PARTS[part]]
    if missing:
        sys.exit(f"draw_pictures: no drawing for {part} id(s) {', '.join(missing)}: add them to WOMEN_PARTS")
    return ids


def thumbnails():
    """(file name, SVG) for every thumbnail the part lists name."""
    cat = catalogue()
    out = []
    for key in style_keys():
        out.append((f"style_{key}.jpg", style_svg(key, "female")))
        out.append((f"m_style_{key}.jpg", style_svg(key, "male")))

    w = lambda part: enumerate((WOMEN_PARTS[part][i] for i in women_ids(cat, part)), 1)  # noqa: E731
    for n, shape in w("eyes"):
        out.append((f"eyes_{n}.jpg", portrait("female", "eyes", "face", eyes=shape)))
    for n, angle in enumerate(EYE_ANGLE, 1):
        out.append((f"eye_angle_{n}.jpg", portrait("female", "eyes", "face", angle=angle)))
    for n, bangs in w("bangs"):
        out.append((f"bangs_{n}.jpg", portrait("female", "bangs", bangs=bangs)))
    for n, back in w("hair_back"):
        out.append((f"hair_back_{n}.jpg", portrait("female", "back", back=back, bangs="natural")))
    for n, kind in w("eyebrows"):
        out.append((f"eyebrows_{n}.jpg", portrait("female", "brows", "face", brows=kind)))
    for n, shape in enumerate(FACE_SHAPE, 1):
        out.append((f"face_shape_{n}.jpg", portrait("female", "face", "face", face=shape)))
    for n, age in w("age"):
        out.append((f"age_{n}.jpg", portrait("female", ("age", "face"), "face", age=age, bangs="side", back="bob",
                                             face="round" if age == "10s" else "oval",
                                             eyes="big" if age == "10s" else "standard")))
    for n, outfit in w("outfit"):
        out.append((f"outfit_{n}.jpg", portrait("female", "outfit", view="torso", outfit=outfit)))

    for n, shape in enumerate(MEN["eyes"], 1):
        out.append((f"m_eyes_{n}.jpg", portrait("male", "eyes", "face", eyes=shape)))
    for n, hair in enumerate(MEN["hair_back"], 1):
        out.append((f"m_hair_back_{n}.jpg", portrait("male", "hair", hair=hair)))
    for n, kind in enumerate(MEN["eyebrows"], 1):
        out.append((f"m_eyebrows_{n}.jpg", portrait("male", "brows", "face", brows=kind)))
    for n, beard in enumerate(MEN["facial_hair"], 1):
        out.append((f"m_facial_hair_{n}.jpg", portrait("male", ("beard",) if beard != "none" else ("beard", "face"), "face",
                                                       beard=beard)))
    for n, shape in enumerate(MEN["face_shape"], 1):
        out.append((f"m_face_shape_{n}.jpg", portrait("male", "face", "face", face=shape)))
    for n, age in enumerate(MEN["age"], 1):
        out.append((f"m_age_{n}.jpg", portrait("male", ("age", "face"), "face", age=age,
                                               face="round" if age == "10s" else "oval",
                                               eyes="big" if age == "10s" else "standard")))
    for n, build in enumerate(MEN["body"], 1):
        out.append((f"m_body_{n}.jpg", portrait("male", "body", view="torso", build=build)))
    for n, outfit in enumerate(MEN["outfit"], 1):
        out.append((f"m_outfit_{n}.jpg", portrait("male", "outfit", view="torso", outfit=outfit)))

    for n in (1, 2, 3):
        out.append((f"ma_proportion_{n}.jpg", mascot.compose(mascot.proportion(n, STRONG))))
    for n, kind in enumerate(("baby", "child", "silly"), 1):
        out.append((f"ma_face_impression_{n}.jpg",
                    mascot.compose(mascot.two_heads(SOFT, SOFT, face_kind=kind, p_face=STRONG))))
    for n, stance in enumerate(mascot.STANCES, 1):
        out.append((f"ma_stance_{n}.jpg", mascot.compose(stance())))
    return out


# ---- eye reference sheets -------------------------------------------------------

SHEET_W, SHEET_H = 1200, 760


def eye_sheet(options, soft=False):
    """Black eye pairs on white, each under its option number: the eyes id the
    prompt names ("option n"), so the numbers are the ids, not positions."""
    # The soft sheet belongs to the watercolour style: light lashes, pale
    # irises with a second glint; the other is the clean modern line.
    pen = {"line": "#000000", "fill": "#ffffff", "hair": "#ffffff", "iris": "#c8c8c8" if soft else "#8c8c8c",
           "w": 1.8 if soft else 2.6, "lash": 0.5 if soft else 1.0, "sparkle": soft}
    # Rows of three, each row centred; two rows fit the sheet.
    cells = []
    for row in range(2):
        count = min(3, len(options) - 3 * row)
        cells += [(600 + (j - (count - 1) / 2) * 400, 230 + 330 * row) for j in range(max(0, count))]
    if len(options) > len(cells):
        sys.exit(f"draw_pictures: an eye sheet holds at most {len(cells)} shapes")
    parts = []
    for at, (n, shape) in enumerate(options):
        cx, cy = cells[at]
        s = 3.4
        parts.append(f'<g transform="translate({cx - 120 * s},{cy - 163 * s}) scale({s})">'
                     f'{eye_pair(shape, pen, gap=24, iris_fill=pen["iris"])}</g>')
        parts.append(f'<circle cx="{cx - 150}" cy="{cy - 110}" r="34" fill="#ffffff" stroke="#000" stroke-width="4"/>'
                     f'<text x="{cx - 150}" y="{cy - 94}" font-family="DejaVu Sans, Arial, sans-serif" font-size="44" '
                     f'font-weight="700" text-anchor="middle" fill="#000">{n}</text>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SHEET_W}" height="{SHEET_H}">'
            f'<rect width="{SHEET_W}" height="{SHEET_H}" fill="#ffffff"/>' + "".join(parts) + "</svg>")


def eye_sheets():
    cat = catalogue()
    women = [(i, WOMEN_SHEET_EYES[i]) for i in women_ids(cat, "eyes")]
    men = [(str(n), shape) for n, shape in enumerate(MEN_SHEET_EYES, 1)]
    return [("eyes_C_bw.png", eye_sheet(women)),
            ("eyes_D_bw.png", eye_sheet(women, soft=True)),
            ("eyes_C_m_bw.png", eye_sheet(men))]


# ---- rendering ------------------------------------------------------------------

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                  "--force-device-scale-factor=1"]


def screenshot(html, width, height, out, work):
    page = work / f"{out.stem}.html"
    page.write_text(html, encoding="utf-8")
    profile = work / "profile"
    subprocess.run([shutil.which("chromium") or "/usr/bin/chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                    f"--window-size={width},{height}", f"--screenshot={out}", page.as_uri()],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def render_tiles(items, work, per_row=10):
    rows = (len(items) + per_row - 1) // per_row
    cells = "".join(f'<div style="position:absolute;left:{(i % per_row) * TILE_W}px;top:{(i // per_row) * TILE_H}px">'
                    f"{svg}</div>" for i, (_, svg) in enumerate(items))
    html = f'<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff">{cells}</body>'
    sheet = work / "tiles.png"
    screenshot(html, per_row * TILE_W, rows * TILE_H, sheet, work)
    return sheet, per_row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg", type=pathlib.Path, help="also write each picture's SVG into this folder")
    args = parser.parse_args()

    items = thumbnails()
    sheets = eye_sheets()
    if args.svg:
        args.svg.mkdir(parents=True, exist_ok=True)
        for name, svg in items + sheets:
            (args.svg / (pathlib.Path(name).stem + ".svg")).write_text(svg, encoding="utf-8")

    THUMBS.mkdir(parents=True, exist_ok=True)
    REFS.mkdir(parents=True, exist_ok=True)
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        sheet, per_row = render_tiles(items, work)
        wanted = set()
        for i, (name, _) in enumerate(items):
            x, y = (i % per_row) * TILE_W, (i // per_row) * TILE_H
            # Written beside and then renamed, so a running server never serves half a file.
            part = THUMBS / f".part-{name}"
            subprocess.run([convert, str(sheet), "-crop", f"{TILE_W}x{TILE_H}+{x}+{y}", "+repage", "-strip",
                            "-sampling-factor", "4:2:0", "-quality", str(JPEG_QUALITY), str(part)], check=True)
            os.replace(part, THUMBS / name)
            wanted.add(name)
        for stale in THUMBS.glob("*.jpg"):
            if stale.name not in wanted:
                stale.unlink()
        for name, svg in sheets:
            shot = work / f"sheet_{name}"
            html = f'<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff">{svg}</body>'
            screenshot(html, SHEET_W, SHEET_H, shot, work)
            part = REFS / f".part-{name}"
            subprocess.run([convert, str(shot), "-colorspace", "Gray", "-strip", str(part)], check=True)
            os.replace(part, REFS / name)
    print(f"{len(items)} thumbnails in {THUMBS.relative_to(ROOT)}, {len(sheets)} eye sheets in {REFS.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
