"""Outfits over the base figure's upper body (drawn in the torso view).

Each outfit draws over the body of its gender: neck half-width nw, the outer
shoulder x at sx (mirrored at 240 - sx). Coordinates reach y = 480."""

from figure import path, mirror


def _shirt(p, nw, sx, fill="#ffffff"):
    """The garment's outline over the whole upper body."""
    return path(f"M {120 - nw - 4} 238 C {120 - nw - 24} 248, {sx + 20} 248, {sx - 2} 262 "
                f"C {sx - 16} 276, {sx - 18} 330, {sx - 16} 480 L {256 - sx} 480 "
                f"C {258 - sx} 330, {256 - sx} 276, {242 - sx} 262 C {220 - sx} 248, {120 + nw + 24} 248, "
                f"{120 + nw + 4} 238 Z", p, fill=fill)


def _arms(p, sx):
    ax = sx + 26
    return mirror(path(f"M {ax} 298 C {ax + 4} 360, {ax + 6} 420, {ax + 6} 480", p, width=p["w"] * 0.8))


def _v_neck(p, nw, depth=300, fill="none"):
    return path(f"M {120 - nw - 4} 238 L 120 {depth} L {120 + nw + 4} 238", p, fill=fill)


def _lapels(p, nw, depth=330):
    return mirror(path(f"M {120 - nw - 6} 238 L {120 - nw - 16} 276 L {120 - nw - 4} 282 L {120 - nw - 14} 290 "
                       f"L 118 {depth}", p))


def _buttons(p, xs, ys, r=3.2):
    return "".join(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{p["line"]}"/>' for x in xs for y in ys)


def _tie(p, top=246):
    return path(f"M 114 {top} L 126 {top} L 123 {top + 10} L 130 {top + 80} L 120 {top + 92} L 110 {top + 80} "
                f"L 117 {top + 10} Z", p, fill=p["hair"])


def _shirt_collar(p, nw):
    return mirror(path(f"M {120 - nw - 2} 232 L {120 - nw - 6} 252 L 118 258", p, fill="#ffffff"))


def _cross_collar(p, nw, fill="#ffffff"):
    # Kimono: the left side crosses over the right, forming a deep V.
    return (path(f"M {120 - nw - 6} 236 L 142 330", p, width=p["w"] * 1.1)
            + path(f"M {120 + nw + 6} 236 L 128 300", p, width=p["w"] * 1.1)
            + path(f"M {120 - nw + 2} 236 L 148 322", p, width=p["w"] * 0.6))


def _obi(p, y=400, fill=None):
    return path(f"M 60 {y} L 180 {y} L 180 {y + 40} L 60 {y + 40} Z", p, fill=fill or p["hair"])


WOMEN = [
    ("sailor", lambda p, nw, sx: _shirt(p, nw, sx)
     + path(f"M {120 - nw - 4} 238 L {sx + 6} 268 L {sx + 30} 310 L 120 330 L {210 - sx} 310 L {234 - sx} 268 "
            f"L {120 + nw + 4} 238", p, fill=p["hair"])
     + _v_neck(p, nw, 312, fill="#ffffff")
     + path(f"M {sx + 12} 276 L {sx + 32} 306 L 116 322", p, width=p["w"] * 0.6)
     + path("M 108 314 L 120 330 L 132 314 L 126 360 L 120 352 L 114 360 Z", p, fill="#ffffff")
     + _arms(p, sx)),
    ("blazer", lambda p, nw, sx: _shirt(p, nw, sx) + _shirt_collar(p, nw) + _lapels(p, nw, 340)
     + path("M 104 262 C 112 254, 118 258, 120 262 C 122 258, 128 254, 136 262 C 128 270, 122 266, 120 264 "
            "C 118 266, 112 270, 104 262 Z", p, fill=p["hair"])
     + path("M 120 340 L 120 480", p) + _buttons(p, [126], [370, 410]) + _arms(p, sx)
     + mirror(path("M 74 400 L 100 400", p, width=p["w"] * 0.7))),
    ("suit", lambda p, nw, sx: _shirt(p, nw, sx) + _v_neck(p, nw, 290)
     + mirror(path(f"M {120 - nw - 4} 238 L 112 262", p)) + _lapels(p, nw, 350)
     + path("M 120 350 L 120 480", p) + _buttons(p, [126], [380, 420]) + _arms(p, sx)),
    ("labcoat", lambda p, nw, sx: _shirt(p, nw, sx) + _shirt_collar(p, nw)
     + mirror(path(f"M {120 - nw - 8} 236 L {120 - nw - 24} 290 L {120 - nw - 10} 300 L 112 420 L 112 480", p))
     + _buttons(p, [102], [360, 420]) + mirror(path("M 62 380 L 90 380 L 90 410 L 62 410", p, width=p["w"] * 0.7))
     + _arms(p, sx)),
    ("hoodie", lambda p, nw, sx: path(f"M {120 - nw - 30} 240 C {120 - nw - 40} 220, {120 + nw + 40} 220, "
                                      f"{120 + nw + 30} 240", p, fill=p["hair"])
     + _shirt(p, nw, sx)
     + path(f"M {120 - nw - 8} 240 C 110 262, 130 262, {120 + nw + 8} 240", p, fill=p["hair"])
     + path("M 112 258 L 110 310 M 128 258 L 130 310", p, width=p["w"] * 0.8)
     + path("M 78 400 L 162 400 L 172 460 L 68 460 Z", p) + _arms(p, sx)),
    ("dress", lambda p, nw, sx: path(f"M {sx + 22} 264 C {sx + 30} 300, 86 320, 84 340 L {sx - 6} 480 "
                                     f"L {246 - sx} 480 L 156 340 C 154 320, {210 - sx} 300, {218 - sx} 264 "
                                     f"C 190 262, 170 290, 120 292 C 70 290, 50 262, {sx + 22} 264 Z", p, fill=p["hair"])
     + mirror(path(f"M {sx + 22} 264 L {sx + 30} 256", p, width=p["w"] * 1.1))
     + path("M 84 380 C 110 390, 130 390, 156 380", p, width=p["w"] * 0.7)),
    ("maid", lambda p, nw, sx: _shirt(p, nw, sx, fill=p["hair"])
     + path("M 92 238 C 100 252, 112 256, 120 256 C 128 256, 140 252, 148 238 L 152 250 C 140 264, 100 264, 88 250 Z",
            p, fill="#ffffff")
     + path("M 86 300 L 154 300 L 150 350 C 164 354, 170 380, 172 480 L 68 480 C 70 380, 76 354, 90 350 Z",
            p, fill="#ffffff")
     + mirror(path("M 86 300 L 70 262", p, width=p["w"] * 0.9))
     + path("M 84 60 C 100 40, 140 40, 156 60 L 150 70 C 134 58, 106 58, 90 70 Z", p, fill="#ffffff")
     + "".join(path(f"M {x} 58 L {x} 46", p, width=p["w"] * 0.5) for x in (100, 110, 120, 130, 140))
     + _arms(p, sx)),
    ("miko", lambda p, nw, sx: _shirt(p, nw, sx) + _cross_collar(p, nw)
     + path("M 56 390 L 184 390 L 190 480 L 50 480 Z", p, fill=p["hair"])
     + path("M 120 390 L 120 480 M 96 400 L 92 480 M 144 400 L 148 480", p, width=p["w"] * 0.6)
     + path("M 104 380 L 136 380 L 128 396 L 112 396 Z", p, fill=p["hair"]) + _arms(p, sx)),
    ("yukata", lambda p, nw, sx: _shirt(p, nw, sx) + _cross_collar(p, nw) + _obi(p, 390)
     + "".join(f'<g transform="translate({x},{y})">'
               + "".join(f'<circle cx="{dx}" cy="{dy}" r="4" fill="none" stroke="{p["line"]}" stroke-width="1.4"/>'
                         for dx, dy in ((0, -6), (6, 0), (0, 6), (-6, 0)))
               + "</g>" for x, y in ((70, 300), (168, 280), (80, 460), (160, 460)))
     + _arms(p, sx)),
    ("track", lambda p, nw, sx: _shirt(p, nw, sx)
     + path(f"M {120 - nw - 6} 226 L {120 - nw - 8} 246 L {120 + nw + 8} 246 L {120 + nw + 6} 226 Z", p, fill="#ffffff")
     + path("M 120 246 L 120 480", p) + path("M 118 252 L 118 262 L 122 262 L 122 252", p, width=p["w"] * 0.6)
     + mirror(path(f"M {sx + 4} 266 C {sx - 8} 300, {sx - 10} 380, {sx - 8} 480", p, width=p["w"] * 2.2))
     + _arms(p, sx)),
    ("nurse", lambda p, nw, sx: _shirt(p, nw, sx) + mirror(path(f"M {120 - nw - 4} 238 L {120 - nw - 14} 262 "
                                                                f"L 118 290", p, fill="#ffffff"))
     + path("M 120 290 L 120 480", p) + _buttons(p, [120], [320, 360, 400])
     + path("M 96 66 L 144 66 L 140 46 L 100 46 Z", p, fill="#ffffff")
     + path("M 116 50 L 124 50 M 120 46 L 120 54", p, width=p["w"] * 1.2) + _arms(p, sx)),
    ("armor", lambda p, nw, sx: _shirt(p, nw, sx)
     + path("M 72 280 C 90 270, 150 270, 168 280 L 164 380 C 150 400, 90 400, 76 380 Z", p, fill=p["hair"])
     + path("M 120 280 L 120 392", p, width=p["w"] * 0.7)
     + mirror(path(f"M {sx - 12} 290 C {sx - 16} 250, {sx + 30} 236, {sx + 48} 262 C {sx + 40} 280, {sx + 20} 296, "
                   f"{sx - 12} 290 Z", p, fill=p["hair"]))
     + mirror(path(f"M {sx - 6} 282 C {sx + 6} 266, {sx + 26} 260, {sx + 40} 268", p, width=p["w"] * 0.6))
     + _arms(p, sx)),
]

MEN = [
    ("gakuran", lambda p, nw, sx: _shirt(p, nw, sx, fill=p["hair"])
     + path(f"M {120 - nw - 6} 222 L {120 - nw - 6} 246 L {120 + nw + 6} 246 L {120 + nw + 6} 222", p, fill=p["hair"])
     + path("M 120 246 L 120 480", p) + _buttons(p, [120], [270, 310, 350, 390, 430], r=4) + _arms(p, sx)),
    ("blazer", lambda p, nw, sx: _shirt(p, nw, sx) + _shirt_collar(p, nw) + _tie(p) + _lapels(p, nw, 350)
     + _buttons(p, [126], [380, 420]) + _arms(p, sx)
     + mirror(path("M 64 300 L 88 300", p, width=p["w"] * 0.7))),
    ("suit", lambda p, nw, sx: _shirt(p, nw, sx) + _shirt_collar(p, nw) + _tie(p) + _lapels(p, nw, 360)
     + path("M 120 360 L 120 480", p) + _buttons(p, [126], [390, 430]) + _arms(p, sx)),
    ("labcoat", lambda p, nw, sx: _shirt(p, nw, sx) + _shirt_collar(p, nw) + _tie(p)
     + mirror(path(f"M {120 - nw - 10} 236 L {120 - nw - 26} 290 L {120 - nw - 12} 300 L 106 420 L 106 480", p))
     + mirror(path("M 58 380 L 86 380 L 86 410 L 58 410", p, width=p["w"] * 0.7)) + _arms(p, sx)),
    ("hoodie", WOMEN[4][1]),
    ("tshirt", lambda p, nw, sx: _shirt(p, nw, sx)
     + path(f"M {120 - nw - 6} 238 C 108 258, 132 258, {120 + nw + 6} 238", p, width=p["w"] * 1.2)
     + mirror(path(f"M {sx - 4} 300 L {sx + 24} 310", p, width=p["w"] * 0.8))
     + path("M 60 420 L 180 420", p, width=p["w"] * 0.6) + _arms(p, sx)),
    ("camo", lambda p, nw, sx: _shirt(p, nw, sx)
     + "".join(path(d, p, fill=p["hair"], width=p["w"] * 0.6) for d in (
         "M 60 300 C 70 290, 90 296, 88 310 C 84 322, 62 320, 60 300 Z",
         "M 140 290 C 156 284, 170 294, 164 306 C 156 314, 140 306, 140 290 Z",
         "M 100 380 C 116 370, 136 380, 128 394 C 118 402, 96 396, 100 380 Z",
         "M 150 420 C 164 410, 180 424, 172 436 C 162 444, 146 434, 150 420 Z",
         "M 56 440 C 68 430, 86 440, 80 452 C 72 460, 54 454, 56 440 Z"))
     + mirror(path(f"M {120 - nw - 4} 236 L {120 - nw - 16} 262 L 116 286", p, fill="#ffffff"))
     + path("M 120 286 L 120 480", p) + mirror(path("M 70 330 L 100 330 L 100 360 L 70 360 Z", p, width=p["w"] * 0.7))
     + _arms(p, sx)),
    ("coveralls", lambda p, nw, sx: _shirt(p, nw, sx)
     + mirror(path(f"M {120 - nw - 4} 236 L {120 - nw - 16} 262 L 118 276", p, fill="#ffffff"))
     + path("M 120 276 L 120 480", p, width=p["w"] * 1.1)
     + path("M 136 300 L 166 300 L 166 330 L 136 330 Z M 136 308 L 166 308", p, width=p["w"] * 0.8)
     + path("M 56 420 L 184 420", p, width=p["w"] * 1.4) + _arms(p, sx)),
    ("track", WOMEN[9][1]),
    ("kimono", lambda p, nw, sx: _shirt(p, nw, sx, fill=p["hair"]) + _cross_collar(p, nw)
     + path("M 60 410 L 180 410 L 180 436 L 60 436 Z", p, fill="#ffffff") + _arms(p, sx)),
    ("butler", lambda p, nw, sx: _shirt(p, nw, sx, fill=p["hair"])
     + path("M 96 244 L 144 244 L 140 400 L 100 400 Z", p, fill="#ffffff")
     + path("M 100 252 L 120 262 L 100 272 Z M 140 252 L 120 262 L 140 272 Z", p, fill=p["line"])
     + _lapels(p, nw, 390) + _buttons(p, [112, 128], [300, 340])
     + mirror(path("M 84 400 L 76 480", p)) + _arms(p, sx)),
    ("armor", WOMEN[11][1]),
]
