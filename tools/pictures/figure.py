"""The shared base figure of every thumbnail: one front-facing head and
shoulders (or, zoomed out, the upper body) built from layers.

Each layer is a small SVG fragment. A thumbnail draws every layer in the soft
grey pen and only the part it shows (its focus) in the strong pen, so the same
base reads as "this part changes" at card size. Coordinates are those of a
240 x 320 canvas; the torso view shrinks the same drawing to show more body.
"""

SOFT = {"line": "#b4b6c2", "fill": "#ffffff", "hair": "#f3f3f6", "iris": "#d2d4dc", "w": 2.0}
STRONG = {"line": "#2b2d35", "fill": "#ffffff", "hair": "#e2e6fb", "iris": "#5566d6", "w": 2.6}

_clip_ids = [0]


def _new_id(stem):
    _clip_ids[0] += 1
    return f"{stem}{_clip_ids[0]}"


def path(d, pen, fill="none", width=None, extra=""):
    w = pen["w"] if width is None else width
    return (f'<path d="{d}" fill="{fill}" stroke="{pen["line"]}" stroke-width="{w:.2f}" '
            f'stroke-linecap="round" stroke-linejoin="round" {extra}/>')


def mirror(fragment):
    """The fragment and its mirror image about the face's centre line."""
    return fragment + f'<g transform="translate(240,0) scale(-1,1)">{fragment}</g>'


# ---- face ------------------------------------------------------------------

FACE_SHAPES = {
    "oval": "M 70 128 C 70 166, 90 206, 120 214 C 150 206, 170 166, 170 128",
    "round": "M 67 128 C 64 178, 92 207, 120 208 C 148 207, 176 178, 173 128",
    "long": "M 74 128 C 74 182, 96 222, 120 228 C 144 222, 166 182, 166 128",
    "sharp": "M 72 128 C 73 162, 98 202, 120 222 C 142 202, 167 162, 168 128",
    "square": "M 69 128 L 70 180 C 72 200, 98 213, 120 214 C 142 213, 168 200, 170 180 L 171 128",
}
CHIN_Y = {"oval": 214, "round": 208, "long": 228, "sharp": 222, "square": 214}


def face(shape, pen):
    d = FACE_SHAPES[shape]
    start = d.split()[1:3]
    end = d.split()[-2:]
    cranium = (f"M {end[0]} {end[1]} C {end[0]} 86, 148 66, 120 66 "
               f"C 92 66, {start[0]} 86, {start[0]} {start[1]}")
    return path(d + " " + cranium[cranium.index("C"):] + " Z", pen, fill=pen["fill"])


def ears(pen):
    return mirror(path("M 70 146 C 60 142, 58 158, 62 166 C 64 172, 68 174, 72 172", pen, fill=pen["fill"]))


def nose_mouth(pen, mouth="smile"):
    nose = path("M 121 182 L 118 188 L 122 189", pen, width=pen["w"] * 0.8)
    mouths = {
        "smile": "M 110 200 C 115 205, 125 205, 130 200",
        "flat": "M 112 202 L 128 202",
        "open": "M 108 199 C 114 211, 126 211, 132 199 Z",
    }
    return nose + path(mouths[mouth], pen, width=pen["w"] * 0.9)


# ---- eyes ------------------------------------------------------------------
# One eye is drawn around its own centre with the outer corner toward +x; the
# pair is that eye and its mirror image. Each shape gives the opening (upper
# and lower lid), the iris size and how heavy the upper lash line is.

EYE_SHAPES = {
    # name: (upper lid, lower lid, iris r, iris dy, lash width, extra)
    "big": ("M -15 3 C -12 -12, 10 -14, 16 -2", "M -12 9 C -5 14, 6 14, 12 8", 10.5, 1, 3.6, "shine"),
    "standard": ("M -14 2 C -10 -9, 9 -11, 15 -1", "M -11 7 C -4 11, 5 11, 11 6", 8.5, 1, 3.2, "shine"),
    "almond": ("M -16 2 C -9 -6, 8 -8, 20 -3", "M -13 5 C -4 8, 8 7, 20 -3", 7.5, 1, 3.0, ""),
    "sharp": ("M -15 1 C -10 -8, 8 -9, 17 -3", "M -12 6 C -4 9, 6 9, 13 4", 6.0, 0, 4.6, ""),
    "sanpaku": ("M -15 0 C -10 -9, 9 -10, 16 -2", "M -12 8 C -4 12, 6 12, 13 6", 4.6, 0, 3.6, ""),
    "sleepy": ("M -15 2 C -8 -1, 8 -2, 16 0", "M -12 8 C -4 12, 6 12, 12 7", 8.5, 4, 3.4, "lid"),
}


def eye(shape, pen, angle=0.0, scale=1.0, iris_fill=None):
    upper, lower, r, dy, lash, extra = EYE_SHAPES[shape]
    clip = _new_id("eyeclip")
    lower_rev = _reverse_cubic(lower)
    opening = f"{upper} L {lower_rev[1]} {lower_rev[2]} {' '.join(lower_rev[3:])} Z"
    fill = iris_fill or pen["iris"]
    parts = [
        f'<clipPath id="{clip}"><path d="{opening}"/></clipPath>',
        f'<path d="{opening}" fill="#ffffff" stroke="none"/>',
        f'<g clip-path="url(#{clip})">'
        f'<ellipse cx="0" cy="{dy}" rx="{r}" ry="{r * 1.12:.1f}" fill="{fill}" stroke="{pen["line"]}" stroke-width="1.2"/>'
        f'<ellipse cx="0" cy="{dy + 1}" rx="{r * 0.45:.1f}" ry="{r * 0.55:.1f}" fill="{pen["line"]}"/>'
        + (f'<circle cx="{-r * 0.38:.1f}" cy="{dy - r * 0.42:.1f}" r="{max(1.6, r * 0.28):.1f}" fill="#fff"/>'
           if extra == "shine" or r > 7 else "")
        + (f'<circle cx="{r * 0.35:.1f}" cy="{dy + r * 0.45:.1f}" r="{max(1.0, r * 0.14):.1f}" fill="#fff"/>'
           if pen.get("sparkle") else "")
        + "</g>",
        path(upper, pen, width=lash * pen.get("lash", 1 if pen is STRONG else 0.8)),
        path(lower, pen, width=pen["w"] * 0.55),
    ]
    if extra == "lid":
        parts.append(path("M -13 -4 C -6 -7, 6 -7, 14 -3", pen, width=pen["w"] * 0.6))
    if shape == "sharp":
        parts.append(path("M 12 -4 L 22 -8", pen, width=lash * 0.55))
    return (f'<g transform="scale({scale}) rotate({angle})">' + "".join(parts) + "</g>")


def _reverse_cubic(d):
    """M x0 y0 C a, b, end  ->  the same curve from its end back to its start."""
    t = d.replace(",", " ").split()
    x0, y0 = t[1], t[2]
    c1 = t[4:6]
    c2 = t[6:8]
    end = t[8:10]
    return ["M", end[0], end[1], "C", c2[0], c2[1] + ",", c1[0], c1[1] + ",", x0, y0]


EYE_ANGLES = {"standard": 0.0, "tsurime": -18.0, "tareme": 18.0}


def eye_pair(shape, pen, angle="standard", cy=163, gap=23, scale=1.0, iris_fill=None):
    a = EYE_ANGLES[angle]
    right = eye(shape, pen, a, scale, iris_fill)
    left = eye(shape, pen, a, scale, iris_fill)
    return (f'<g transform="translate({120 + gap},{cy})">{right}</g>'
            f'<g transform="translate({120 - gap},{cy}) scale(-1,1)">{left}</g>')


# ---- eyebrows ----------------------------------------------------------------
# Drawn as the brow over the right-hand eye (inner end at smaller x), mirrored.

BROWS = {
    "natural": ("M 131 143 C 138 139, 148 138, 158 142", 3.0),
    "thin": ("M 132 143 C 139 140, 149 139, 158 142", 1.6),
    "thick": ("M 130 144 C 138 137, 149 136, 159 141", 6.5),
    "straight": ("M 130 141 L 159 140", 4.0),
    "rising": ("M 131 146 C 140 142, 150 137, 160 131", 4.2),
    "down": ("M 130 139 C 140 139, 150 142, 158 148", 3.2),
}


def brows(kind, pen, weight=1.0):
    d, w = BROWS[kind]
    return mirror(path(d, pen, width=w * weight * (1 if pen is STRONG else 0.75)))


# ---- body --------------------------------------------------------------------
# Shoulder half-widths etc. per build; drawn down to y = 480 so the torso view
# (which shrinks the figure) shows the upper body.

BUILDS = {
    # neck half-width, shoulder x, shoulder y, waist x, belly
    "woman": (15, 38, 262, 62, 0),
    "slim": (15, 40, 262, 62, 0),
    "average": (17, 28, 262, 54, 0),
    "muscular": (20, 12, 258, 50, 0),
    "burly": (25, 2, 254, 36, 10),
    "chubby": (20, 20, 266, 28, 34),
}


def body(build, pen):
    nw, sx, sy, wx, belly = BUILDS[build]
    left = (f"M {120 - nw} 200 L {120 - nw} 236 C {120 - nw - 20} 246, {sx + 20} {sy - 14}, {sx} {sy} "
            f"C {sx - 14} {sy + 12}, {sx - 16} 330, {sx - 14} 480")
    right = (f"M {120 + nw} 200 L {120 + nw} 236 C {120 + nw + 20} 246, {240 - sx - 20} {sy - 14}, {240 - sx} {sy} "
             f"C {254 - sx} {sy + 12}, {256 - sx} 330, {254 - sx} 480")
    fill = pen["fill"]
    shape = (f'<path d="{left} L {254 - sx} 480 C {256 - sx} 330, {254 - sx} {sy + 12}, {240 - sx} {sy} '
             f'C {240 - sx - 20} {sy - 14}, {120 + nw + 20} 246, {120 + nw} 236 L {120 + nw} 200 Z" '
             f'fill="{fill}" stroke="none"/>')
    arms = ""
    if True:
        ax = sx + 26
        belly_l = f"C {wx - belly} 380, {wx - belly} 430, {wx + 4} 480" if belly else f"C {ax + 4} 360, {wx} 420, {wx} 480"
        arms = path(f"M {ax} {sy + 36} {belly_l}", pen, width=pen["w"] * 0.8)
        belly_r = (f"C {240 - wx + belly} 380, {240 - wx + belly} 430, {236 - wx} 480" if belly
                   else f"C {236 - ax} 360, {240 - wx} 420, {240 - wx} 480")
        arms += path(f"M {240 - ax} {sy + 36} {belly_r}", pen, width=pen["w"] * 0.8)
    extra = ""
    if build == "muscular":
        extra = (path("M 90 300 C 104 312, 116 312, 120 306 C 124 312, 136 312, 150 300", pen, width=pen["w"] * 0.7)
                 + mirror(path("M 44 292 C 52 300, 56 320, 58 340", pen, width=pen["w"] * 0.6)))
    if build == "chubby":
        extra = path("M 84 420 C 100 440, 140 440, 156 420", pen, width=pen["w"] * 0.6)
    return shape + path(left, pen) + path(right, pen) + arms + extra


# ---- composition -------------------------------------------------------------


VIEWS = {
    "bust": "translate(0,4)",
    # the face close up, so eyes and brows read at card size
    "face": "translate(120,172) scale(1.55) translate(-120,-158)",
    # the figure shrunk to show the upper body
    "torso": "translate(44,14) scale(0.635)",
}


def compose(layers, view="bust"):
    """An SVG document of the layers, in drawing order, on white."""
    inner = f'<g transform="{VIEWS[view]}">' + "".join(layers) + "</g>"
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="240" height="320" viewBox="0 0 240 320">'
            '<rect width="240" height="320" fill="#ffffff"/>' + inner + "</svg>")
