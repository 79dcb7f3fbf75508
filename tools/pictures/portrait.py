"""A portrait of the base figure for women and men: every choice has a
default, and the layer named as the focus is drawn in the strong pen."""

from figure import (SOFT, STRONG, path, mirror, face, ears, nose_mouth, eye_pair, brows, body, compose,
                    CHIN_Y)
from hair import WOMEN_BACK, WOMEN_BACK_FRONT, WOMEN_BANGS, MEN_HAIR, MEN_HAIR_FRONT
import outfits

DEFAULTS = {
    "female": {"face": "oval", "eyes": "standard", "angle": "standard", "brows": "natural", "back": "semi",
               "bangs": "natural", "build": "woman", "outfit": None, "age": "20s", "beard": "none"},
    "male": {"face": "oval", "eyes": "standard", "angle": "standard", "brows": "natural", "hair": "sidepart",
             "build": "average", "outfit": None, "age": "20s", "beard": "none"},
}

WOMEN_OUTFITS = dict(outfits.WOMEN)
MEN_OUTFITS = dict(outfits.MEN)


def _plain_neckline(p, nw):
    return path(f"M {120 - nw - 6} 238 C 108 256, 132 256, {120 + nw + 6} 238", p, width=p["w"] * 0.9)


def age_marks(age, p, chin):
    """Lines that show age; empty for the young ages."""
    lines = []
    if age == "10s":
        lines.append(mirror("".join(path(f"M {x} 186 L {x + 5} 180", p, width=p["w"] * 0.6) for x in (80, 87, 94))))
    if age in ("30-40s", "50-60s", "70s"):
        lines.append(mirror(path("M 106 188 C 102 194, 101 200, 104 206", p, width=p["w"] * 0.5)))
    if age in ("50-60s", "70s"):
        lines.append(mirror(path("M 134 174 C 140 178, 148 178, 154 174", p, width=p["w"] * 0.5)))
        lines.append(mirror(path("M 164 158 L 170 155 M 164 164 L 171 164", p, width=p["w"] * 0.5)))
    if age == "70s":
        lines.append(mirror(path("M 108 208 C 104 212, 104 216, 106 220", p, width=p["w"] * 0.5)))
        lines.append(mirror(path("M 152 194 C 156 200, 156 206, 150 212", p, width=p["w"] * 0.5)))
        lines.append(path(f"M 110 {chin + 14} C 116 {chin + 18}, 124 {chin + 18}, 130 {chin + 14}", p, width=p["w"] * 0.5))
        lines.append(mirror(path("M 164 170 L 171 172", p, width=p["w"] * 0.5)))
    return "".join(lines)


def grey_streaks(age, p):
    if age not in ("50-60s", "70s"):
        return ""
    n = 3 if age == "50-60s" else 7
    xs = [84 + i * (72 / max(1, n - 1)) for i in range(n)]
    return "".join(path(f"M {x:.0f} 76 C {x - 6:.0f} 90, {x - 2:.0f} 104, {x + 4:.0f} 112", p, width=p["w"] * 0.6)
                   for x in xs)


BEARDS = {
    "none": lambda p, chin: "",
    "stubble": lambda p, chin: "".join(
        f'<circle cx="{x}" cy="{y}" r="1.1" fill="{p["line"]}"/>'
        for x, y in [(80 + i * 6, 176 + (i * 5 if i < 7 else 30)) for i in range(7)]
        + [(160 - i * 6, 176 + (i * 5 if i < 7 else 30)) for i in range(7)]
        + [(104 + i * 5, chin - 8 + (i % 2) * 4) for i in range(7)]
        + [(108 + i * 6, 194 + (i % 2) * 2) for i in range(5)]),
    "mustache": lambda p, chin: path("M 120 193 C 112 190, 104 192, 98 200 C 106 198, 114 198, 120 196 "
                                     "C 126 198, 134 198, 142 200 C 136 192, 128 190, 120 193 Z", p, fill=p["line"]),
    "goatee": lambda p, chin: path(f"M 110 207 C 112 {chin - 2}, 116 {chin + 4}, 120 {chin + 6} "
                                   f"C 124 {chin + 4}, 128 {chin - 2}, 130 207 C 124 210, 116 210, 110 207 Z",
                                   p, fill=p["line"]),
    "both": lambda p, chin: path("M 120 193 C 112 190, 104 192, 100 200 C 106 198, 114 198, 120 196 "
                                 "C 126 198, 134 198, 140 200 C 136 192, 128 190, 120 193 Z", p, fill=p["line"])
    + path(f"M 98 196 C 96 204, 102 {chin - 4}, 120 {chin + 4} C 138 {chin - 4}, 144 204, 142 196 "
           f"C 140 206, 134 210, 120 210 C 106 210, 100 206, 98 196 Z", p, fill=p["line"], extra='opacity="0.85"'),
    "full": lambda p, chin: path(f"M 70 150 C 70 180, 84 {chin + 10}, 120 {chin + 22} C 156 {chin + 10}, 170 180, 170 150 "
                                 f"C 164 176, 150 196, 138 198 C 130 192, 110 192, 102 198 C 90 196, 76 176, 70 150 Z",
                                 p, fill=p["line"])
    + path("M 110 204 C 116 207, 124 207, 130 204", {"line": "#ffffff", "w": 1.6}),
}


def portrait(gender, focus=None, view="bust", pens=None, **choice):
    """The SVG of one portrait. `pens` maps a layer to its pen (for styles)."""
    c = dict(DEFAULTS[gender])
    c.update(choice)

    def pen(layer):
        if pens:
            return pens.get(layer, pens["base"])
        return STRONG if layer == focus or (isinstance(focus, tuple) and layer in focus) else SOFT

    layers = []
    nw = 15 if gender == "female" else 17
    sx = {"woman": 38, "slim": 40, "average": 28, "muscular": 12, "burly": 2, "chubby": 20}[c["build"]]
    if gender == "female":
        layers.append(WOMEN_BACK[c["back"]](pen("back")))
    else:
        layers.append(MEN_HAIR[c["hair"]][0](pen("hair")))
    layers.append(body(c["build"], pen("body")))
    # The neck is skin whatever the body is dressed in.
    neck = pen("face")
    layers.append(f'<path d="M {121 - nw} 200 L {121 - nw} 236 C 112 246, 128 246, {119 + nw} 236 L {119 + nw} 200 Z" '
                  f'fill="{neck["fill"]}" stroke="none"/>')
    if c["outfit"]:
        table = WOMEN_OUTFITS if gender == "female" else MEN_OUTFITS
        layers.append(table[c["outfit"]](pen("outfit"), nw, sx))
    else:
        layers.append(_plain_neckline(pen("body"), nw))
    if gender == "female" and c["back"] in WOMEN_BACK_FRONT:
        layers.append(WOMEN_BACK_FRONT[c["back"]](pen("back")))
    if gender == "male" and c["hair"] in MEN_HAIR_FRONT:
        layers.append(MEN_HAIR_FRONT[c["hair"]](pen("hair")))
    layers.append(ears(pen("face")))
    layers.append(face(c["face"], pen("face")))
    chin = CHIN_Y[c["face"]]
    layers.append(age_marks(c["age"], pen("age"), chin))
    layers.append(BEARDS[c["beard"]](pen("beard"), chin))
    # Men: slightly smaller eyes and heavier brows on the same face.
    male = gender == "male"
    layers.append(eye_pair(c["eyes"], pen("eyes"), c["angle"], scale=0.9 if male else 1.0))
    layers.append(brows(c["brows"], pen("brows"), weight=1.3 if male else 1.0))
    mouth = "flat" if c["beard"] in ("both", "full") else "smile"
    layers.append(nose_mouth(pen("face") if focus != "age" else SOFT, mouth))
    if gender == "female":
        layers.append(WOMEN_BANGS[c["bangs"]](pen("bangs")))
    else:
        layers.append(MEN_HAIR[c["hair"]][1](pen("hair")))
    layers.append(grey_streaks(c["age"], pen("age")))
    if pens and "overlay" in pens:
        layers.append(pens["overlay"])
    return compose(layers, view=view)
