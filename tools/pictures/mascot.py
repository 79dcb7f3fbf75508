"""The base mascot: a round, flat creature with small ears, drawn with bold
outlines. Thumbnails vary its proportion, its face or its pose, and draw the
part that varies in the strong pen."""

from figure import SOFT, STRONG

GROUND = 292


def _pen(p, scale=1.0):
    return f'stroke="{p["line"]}" stroke-width="{p["w"] * 1.7 * scale:.2f}" stroke-linecap="round" stroke-linejoin="round"'


def _fill(p):
    return "#e2e6fb" if p is STRONG else "#ffffff"


def head(p, cx, cy, r, tilt=0):
    ears = "".join(f'<circle cx="{cx + dx * r}" cy="{cy - 0.78 * r}" r="{0.28 * r:.1f}" fill="{_fill(p)}" {_pen(p)}/>'
                   for dx in (-0.62, 0.62))
    return (f'<g transform="rotate({tilt} {cx} {cy})">{ears}'
            f'<ellipse cx="{cx}" cy="{cy}" rx="{r * 1.06:.1f}" ry="{r}" fill="{_fill(p)}" {_pen(p)}/></g>')


def face(p, cx, cy, r, kind="child", tilt=0, closed=False, wide=False):
    if kind == "baby":
        ey, ex, er, my = cy + 0.32 * r, 0.34 * r, 0.09 * r, cy + 0.55 * r
    elif kind == "silly":
        ey, ex, er, my = cy - 0.22 * r, 0.62 * r, 0.06 * r, cy + 0.58 * r
    else:
        ey, ex, er, my = cy + 0.05 * r, 0.36 * r, 0.1 * r, cy + 0.36 * r
    if wide:
        er *= 1.5
    out = []
    for side in (-1, 1):
        x = cx + side * ex
        if closed:
            out.append(f'<path d="M {x - er * 1.6} {ey} Q {x} {ey + er * 1.8} {x + er * 1.6} {ey}" fill="none" {_pen(p, 0.6)}/>')
        else:
            out.append(f'<ellipse cx="{x}" cy="{ey}" rx="{er:.1f}" ry="{er * 1.35:.1f}" fill="{p["line"]}"/>')
            out.append(f'<circle cx="{x - er * 0.35:.1f}" cy="{ey - er * 0.5:.1f}" r="{er * 0.35:.1f}" fill="#fff"/>')
        out.append(f'<ellipse cx="{cx + side * (ex + 0.2 * r)}" cy="{ey + 0.26 * r}" rx="{0.1 * r:.1f}" '
                   f'ry="{0.055 * r:.1f}" fill="#f3c1cf" opacity="0.8"/>')
    mw = 0.12 * r
    if wide:
        out.append(f'<ellipse cx="{cx}" cy="{my + 2}" rx="{mw * 0.8:.1f}" ry="{mw:.1f}" fill="#fff" {_pen(p, 0.6)}/>')
    else:
        out.append(f'<path d="M {cx - mw} {my} Q {cx - mw / 2} {my + mw} {cx} {my} Q {cx + mw / 2} {my + mw} '
                   f'{cx + mw} {my}" fill="none" {_pen(p, 0.6)}/>')
    return f'<g transform="rotate({tilt} {cx} {cy - 0.0})">' + "".join(out) + "</g>"


def _limb(p, d, scale=1.0):
    return f'<path d="{d}" fill="none" {_pen(p, 2.6 * scale)}/><path d="{d}" fill="none" stroke="{_fill(p)}" ' \
           f'stroke-width="{p["w"] * 1.7 * 2.6 * scale - p["w"] * 1.7 * 2:.2f}" stroke-linecap="round"/>'


def body(p, cx, top, bottom, w):
    return (f'<path d="M {cx - w * 0.42} {top} C {cx - w * 0.62} {top + (bottom - top) * 0.4}, {cx - w * 0.6} {bottom}, '
            f'{cx - w * 0.3} {bottom} L {cx + w * 0.3} {bottom} C {cx + w * 0.6} {bottom}, {cx + w * 0.62} '
            f'{top + (bottom - top) * 0.4}, {cx + w * 0.42} {top} Z" fill="{_fill(p)}" {_pen(p)}/>')


def feet(p, cx, y, gap, size):
    return "".join(f'<ellipse cx="{cx + s * gap}" cy="{y}" rx="{size:.1f}" ry="{size * 0.55:.1f}" fill="{_fill(p)}" {_pen(p)}/>'
                   for s in (-1, 1))


def proportion(n, p):
    """The whole mascot at 1, 2 or 3 heads tall."""
    if n == 1:
        return (feet(p, 120, GROUND - 6, 36, 20)
                + f'<ellipse cx="120" cy="196" rx="86" ry="88" fill="{_fill(p)}" {_pen(p)}/>'
                + "".join(f'<circle cx="{120 + dx}" cy="{120}" r="20" fill="{_fill(p)}" {_pen(p)}/>' for dx in (-54, 54))
                + f'<ellipse cx="120" cy="196" rx="86" ry="88" fill="{_fill(p)}" stroke="none"/>'
                + f'<path d="M 120 108 C 172 108, 206 146, 206 196 C 206 246, 170 284, 120 284 C 70 284, 34 246, 34 196 '
                  f'C 34 146, 68 108, 120 108 Z" fill="none" {_pen(p)}/>'
                + _limb(p, "M 44 214 L 34 226", 0.8) + _limb(p, "M 196 214 L 206 226", 0.8)
                + face(p, 120, 186, 70))
    if n == 2:
        return two_heads(p, p)
    return (feet(p, 120, GROUND - 4, 18, 16)
            + _limb(p, "M 106 224 L 104 284", 0.9) + _limb(p, "M 134 224 L 136 284", 0.9)
            + body(p, 120, 130, 234, 86)
            + _limb(p, "M 88 150 L 70 206", 0.9) + _limb(p, "M 152 150 L 170 206", 0.9)
            + head(p, 120, 92, 46) + face(p, 120, 92, 46))


def two_heads(p_body, p_head, face_kind="child", p_face=None, arms=None, p_arms=None, legs=None):
    """The 2-heads-tall base; each piece may use its own pen."""
    p_face = p_face or p_head
    p_arms = p_arms or p_body
    arms = arms or ("M 74 196 L 54 238", "M 166 196 L 186 238")
    legs = legs if legs is not None else feet(p_body, 120, GROUND - 6, 26, 20)
    return (legs + body(p_body, 120, 170, GROUND - 10, 112)
            + "".join(_limb(p_arms, d) for d in arms)
            + head(p_head, 120, 118, 62) + face(p_face, 120, 118, 62, face_kind))


STANCES = [
    # waving hello with one hand raised
    lambda: two_heads(SOFT, SOFT, p_arms=STRONG, arms=("M 74 196 L 54 238", "M 168 190 L 196 136"))
    + f'<path d="M 206 118 q 8 8 4 18 M 214 110 q 12 12 6 28" fill="none" stroke="{STRONG["line"]}" '
      f'stroke-width="2.5" stroke-linecap="round"/>',
    # banzai, both arms raised
    lambda: two_heads(SOFT, SOFT, p_arms=STRONG, arms=("M 72 190 L 40 134", "M 168 190 L 200 134")),
    # sitting slumped
    lambda: (f'<g transform="translate(0,34)">'
             + two_heads(SOFT, SOFT, p_arms=STRONG, arms=("M 70 200 L 62 236", "M 170 200 L 178 236"),
                         legs=_limb(STRONG, "M 96 244 L 70 254") + _limb(STRONG, "M 144 244 L 170 254")
                         + feet(STRONG, 120, 254, 56, 16))
             + "</g>"
             + f'<path d="M 40 290 L 200 290" stroke="{SOFT["line"]}" stroke-width="2"/>'),
    # surprised, jumping back
    lambda: (f'<g transform="translate(0,-18) rotate(-6 120 200)">'
             + body(SOFT, 120, 170, GROUND - 10, 112)
             + _limb(STRONG, "M 72 192 L 44 146") + _limb(STRONG, "M 168 192 L 196 146")
             + _limb(STRONG, "M 100 276 L 90 296") + _limb(STRONG, "M 140 276 L 150 296")
             + head(SOFT, 120, 118, 62) + face(STRONG, 120, 118, 62, wide=True) + "</g>"
             + f'<path d="M 206 60 L 202 92 M 202 104 L 201 108" stroke="{STRONG["line"]}" stroke-width="5" '
               f'stroke-linecap="round"/>'
             + f'<path d="M 30 280 L 56 280 M 36 292 L 60 292" stroke="{SOFT["line"]}" stroke-width="2" '
               f'stroke-linecap="round"/>'),
    # proud, hands on hips
    lambda: two_heads(SOFT, SOFT, p_arms=STRONG, arms=("M 74 192 L 48 222 L 72 246", "M 166 192 L 192 222 L 168 246"))
    + "".join(f'<path d="M {x} {y - 8} L {x} {y + 8} M {x - 8} {y} L {x + 8} {y}" stroke="{STRONG["line"]}" '
              f'stroke-width="2.4" stroke-linecap="round"/>' for x, y in ((36, 70), (206, 84))),
    # bowing politely
    lambda: (feet(SOFT, 120, GROUND - 6, 26, 20) + body(SOFT, 120, 170, GROUND - 10, 112)
             + _limb(STRONG, "M 76 196 L 86 246") + _limb(STRONG, "M 164 196 L 154 246")
             + head(STRONG, 120, 150, 62) + face(STRONG, 120, 168, 52, closed=True)),
]


def compose(inner):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="240" height="320" viewBox="0 0 240 320">'
            '<rect width="240" height="320" fill="#ffffff"/>' + inner + "</svg>")
