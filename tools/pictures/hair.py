"""Hair of the base figure: the women's back hair and bangs, and the men's
whole hairstyles. Each style gives the part behind the head (drawn before the
face) and the part in front of it (bangs, a braid over the shoulder)."""

from figure import path, mirror

# The top of the head every hairstyle shares unless it says otherwise.
CAP = "M 62 150 C 56 96, 84 58, 120 58 C 156 58, 184 96, 178 150"


def _back(d, pen):
    return path(d, pen, fill=pen["hair"])


# ---- women: back hair (behind the head) ----------------------------------------

def _tail(d, pen):
    return path(d, pen, fill=pen["hair"])


WOMEN_BACK = {
    "short": lambda p: _back("M 64 164 C 54 100, 84 58, 120 58 C 156 58, 186 100, 176 164 "
                             "C 174 176, 166 182, 160 178 L 80 178 C 74 182, 66 176, 64 164 Z", p),
    "bob": lambda p: _back("M 60 150 C 54 95, 84 58, 120 58 C 156 58, 186 95, 180 150 "
                           "C 182 186, 182 212, 170 226 C 160 232, 150 228, 146 220 L 94 220 "
                           "C 90 228, 80 232, 70 226 C 58 212, 58 186, 60 150 Z", p),
    "semi": lambda p: _back("M 60 150 C 54 95, 84 58, 120 58 C 156 58, 186 95, 180 150 "
                            "C 184 200, 188 240, 196 268 L 164 272 L 76 272 L 44 268 "
                            "C 52 240, 56 200, 60 150 Z", p),
    "long": lambda p: _back("M 60 150 C 54 95, 84 58, 120 58 C 156 58, 186 95, 180 150 "
                            "C 184 220, 190 280, 194 330 L 46 330 C 50 280, 56 220, 60 150 Z", p),
    "waves": lambda p: _back("M 60 150 C 54 95, 84 58, 120 58 C 156 58, 186 95, 180 150 "
                             "C 196 176, 172 200, 190 226 C 208 252, 180 276, 198 304 L 202 330 L 38 330 "
                             "L 42 304 C 60 276, 32 252, 50 226 C 68 200, 44 176, 60 150 Z", p)
    + mirror(path("M 66 200 C 74 220, 60 240, 68 262", p, width=p["w"] * 0.6)),
    "ponytail": lambda p: _tail("M 160 70 C 196 70, 214 110, 208 160 C 204 200, 196 236, 182 262 "
                                "C 184 226, 188 190, 176 150 Z", p)
    + _back("M 64 160 C 54 100, 84 58, 120 58 C 156 58, 186 100, 176 160 "
            "C 174 176, 166 182, 160 178 L 80 178 C 74 182, 66 176, 64 160 Z", p)
    + path("M 156 64 C 162 58, 172 62, 170 72 C 166 78, 156 74, 156 64 Z", p, fill=p["hair"]),
    "twintails": lambda p: mirror(_tail("M 70 92 C 30 96, 18 150, 26 210 C 30 240, 40 262, 50 276 "
                                        "C 48 240, 50 200, 58 160 C 62 130, 66 110, 70 92 Z", p)
                                  + path("M 64 86 C 72 80, 80 88, 76 96 C 70 102, 60 96, 64 86 Z", p, fill=p["hair"]))
    + _back("M 64 160 C 54 100, 84 58, 120 58 C 156 58, 186 100, 176 160 "
            "C 174 176, 166 182, 160 178 L 80 178 C 74 182, 66 176, 64 160 Z", p),
    "halfup": lambda p: _back("M 60 150 C 54 95, 84 58, 120 58 C 156 58, 186 95, 180 150 "
                              "C 184 200, 188 240, 196 280 L 44 280 C 52 240, 56 200, 60 150 Z", p)
    + path("M 120 58 C 106 40, 92 46, 98 58 C 102 64, 114 62, 120 58 C 126 62, 138 64, 142 58 "
           "C 148 46, 134 40, 120 58 Z", p, fill=p["hair"]),
    "bun": lambda p: path("M 120 20 C 104 20, 96 34, 98 46 C 100 58, 140 58, 142 46 C 144 34, 136 20, 120 20 Z",
                          p, fill=p["hair"])
    + path("M 106 36 C 112 30, 128 30, 134 36", p, width=p["w"] * 0.6)
    + _back("M 64 160 C 54 100, 84 58, 120 58 C 156 58, 186 100, 176 160 "
            "C 174 176, 166 182, 160 178 L 80 178 C 74 182, 66 176, 64 160 Z", p),
    "braid": lambda p: _back("M 64 164 C 54 100, 84 58, 120 58 C 156 58, 186 100, 176 164 "
                             "C 174 180, 170 190, 164 196 L 76 180 C 70 182, 66 176, 64 164 Z", p),
}

# The braid lies in front of the shoulder, so it is drawn after the body.
WOMEN_BACK_FRONT = {
    "braid": lambda p: "".join(
        path(f"M {166 + i * 1.5} {196 + i * 20} C {152 + i * 1.5} {204 + i * 20}, {156 + i * 1.5} {218 + i * 20}, "
             f"{168 + i * 1.5} {218 + i * 20} C {182 + i * 1.5} {218 + i * 20}, {184 + i * 1.5} {204 + i * 20}, "
             f"{166 + i * 1.5} {196 + i * 20} Z", p, fill=p["hair"]) for i in range(6))
    + path("M 168 318 L 164 332 M 172 318 L 174 332", p, width=p["w"] * 0.7),
}

# ---- women: bangs (in front of the face) ------------------------------------

_FRINGE_TOP = "M 62 150 C 58 96, 86 62, 120 62 C 154 62, 182 96, 178 150"

WOMEN_BANGS = {
    "blunt": lambda p: path(_FRINGE_TOP + " C 176 140, 172 134, 168 132 L 72 132 C 68 134, 64 140, 62 150 Z",
                            p, fill=p["hair"])
    + "".join(path(f"M {x} 132 L {x + 2} 122", p, width=p["w"] * 0.5) for x in (92, 112, 132, 150)),
    "natural": lambda p: path(_FRINGE_TOP + " C 172 138, 166 128, 160 124 L 152 144 L 142 120 L 130 146 "
                              "L 120 118 L 106 144 L 98 120 L 86 142 L 80 124 C 72 128, 66 138, 62 150 Z",
                              p, fill=p["hair"]),
    "short": lambda p: path(_FRINGE_TOP + " C 172 124, 166 110, 160 106 L 152 116 L 144 104 L 134 118 "
                            "L 124 104 L 114 118 L 104 104 L 94 116 L 86 104 L 78 112 C 70 118, 64 132, 62 150 Z",
                            p, fill=p["hair"]),
    "center": lambda p: path(_FRINGE_TOP + " C 176 170, 168 186, 164 190 C 160 150, 140 112, 121 96 "
                             "C 100 112, 80 150, 76 190 C 72 186, 64 170, 62 150 Z", p, fill=p["hair"])
    + path("M 121 64 L 121 96", p, width=p["w"] * 0.7),
    "long": lambda p: path(_FRINGE_TOP + " C 176 166, 172 176, 168 180 L 158 150 L 150 184 L 138 146 "
                           "L 128 178 L 120 140 L 112 178 L 102 146 L 90 184 L 82 150 L 72 180 "
                           "C 68 176, 64 166, 62 150 Z", p, fill=p["hair"], extra='fill-opacity="0.8"'),
    "side": lambda p: path(_FRINGE_TOP + " C 170 122, 158 110, 150 104 C 136 122, 108 138, 72 150 "
                           "C 66 150, 63 150, 62 150 Z", p, fill=p["hair"])
    + path("M 150 104 C 130 124, 104 136, 80 142", p, width=p["w"] * 0.6)
    + path("M 140 96 C 124 112, 104 124, 88 130", p, width=p["w"] * 0.5),
    "none": lambda p: path(_FRINGE_TOP + " C 176 130, 170 110, 160 96 C 146 84, 94 84, 80 96 "
                           "C 70 110, 64 130, 62 150 Z", p, fill=p["hair"])
    + path("M 120 66 L 120 86 M 100 68 C 96 74, 94 80, 95 88 M 140 68 C 144 74, 146 80, 145 88",
           p, width=p["w"] * 0.6),
}

# ---- men: whole hairstyles ---------------------------------------------------
# (behind the head, in front of the face)

_SIDES_SHORT = ("M 64 158 C 56 100, 86 60, 120 60 C 154 60, 184 100, 176 158 "
                "C 174 168, 170 172, 166 168 L 74 168 C 70 172, 66 168, 64 158 Z")

MEN_HAIR = {
    "buzz": (lambda p: path("M 67 150 C 62 100, 88 64, 120 64 C 152 64, 178 100, 173 150 L 67 150 Z",
                            p, fill=p["hair"]),
             lambda p: path("M 70 128 C 74 112, 90 100, 120 99 C 150 100, 166 112, 170 128 "
                            "C 170 96, 150 66, 120 66 C 90 66, 70 96, 70 128 Z", p, fill=p["hair"])
             + "".join(f'<circle cx="{x}" cy="{y}" r="0.9" fill="{p["line"]}"/>'
                       for x, y in ((96, 84), (110, 78), (124, 80), (138, 84), (150, 92), (104, 92), (130, 92),
                                    (86, 96), (116, 90), (144, 100)))),
    "crew": (lambda p: path(_SIDES_SHORT, p, fill=p["hair"]),
             lambda p: path("M 68 130 C 70 114, 86 106, 120 106 C 154 106, 170 114, 172 130 C 174 100, 164 74, 150 64 "
                            "L 146 56 L 138 62 L 130 52 L 122 60 L 112 52 L 106 62 L 96 56 L 92 66 "
                            "C 76 76, 66 100, 68 130 Z", p, fill=p["hair"])),
    "twoblock": (lambda p: path("M 66 150 C 62 110, 80 80, 120 78 C 160 80, 178 110, 174 150 Z", p, fill=p["hair"])
                 + mirror(path("M 70 150 L 70 118 M 76 150 L 76 112", p, width=p["w"] * 0.5)),
                 lambda p: path("M 70 110 C 70 76, 96 50, 128 52 C 160 54, 178 80, 172 112 C 166 110, 160 116, 156 124 "
                                "L 148 112 L 138 130 L 128 112 L 116 132 L 108 114 C 96 116, 80 112, 70 110 Z",
                                p, fill=p["hair"])),
    "mushroom": (lambda p: path("M 58 170 C 50 96, 82 54, 120 54 C 158 54, 190 96, 182 170 "
                                "C 178 176, 172 178, 168 176 L 72 176 C 68 178, 62 176, 58 170 Z", p, fill=p["hair"]),
                 lambda p: path("M 60 160 C 54 96, 84 56, 120 56 C 156 56, 186 96, 180 160 "
                                "C 176 150, 172 144, 168 140 L 72 140 C 68 144, 64 150, 60 160 Z", p, fill=p["hair"])
                 + "".join(path(f"M {x} 140 L {x + 1} 126", p, width=p["w"] * 0.5) for x in (88, 104, 120, 136, 152))),
    "center": (lambda p: path("M 60 150 C 54 96, 84 58, 120 58 C 156 58, 186 96, 180 150 "
                              "C 182 180, 178 200, 170 206 L 70 206 C 62 200, 58 180, 60 150 Z", p, fill=p["hair"]),
               lambda p: path("M 62 150 C 58 96, 86 62, 120 62 C 154 62, 182 96, 178 150 "
                              "C 176 168, 172 180, 168 186 C 164 148, 144 110, 121 96 "
                              "C 98 110, 78 148, 72 186 C 68 180, 64 168, 62 150 Z", p, fill=p["hair"])
               + path("M 121 64 L 121 96", p, width=p["w"] * 0.7)),
    "sidepart": (lambda p: path(_SIDES_SHORT, p, fill=p["hair"]),
                 lambda p: path("M 66 140 C 60 96, 86 62, 120 62 C 154 62, 182 96, 176 140 "
                                "C 172 124, 160 110, 144 104 C 128 100, 108 104, 100 84 "
                                "C 96 100, 84 116, 66 140 Z", p, fill=p["hair"])
                 + path("M 100 66 L 100 84", p, width=p["w"] * 0.9)
                 + path("M 108 92 C 124 100, 150 100, 168 114", p, width=p["w"] * 0.5)),
    "slick": (lambda p: path(_SIDES_SHORT, p, fill=p["hair"]),
              lambda p: path("M 68 130 C 68 100, 84 92, 100 94 C 112 90, 128 90, 140 94 C 156 92, 172 100, 172 130 "
                             "C 178 96, 156 60, 120 60 C 84 60, 62 96, 68 130 Z", p, fill=p["hair"])
              + "".join(path(f"M {x} 92 C {x + (x - 120) * 0.1} 80, {x + (x - 120) * 0.2} 70, {x + (x - 120) * 0.25} 64",
                             p, width=p["w"] * 0.5) for x in (96, 110, 124, 138, 150))),
    "wolf": (lambda p: path("M 60 150 C 54 96, 84 58, 120 58 C 156 58, 186 96, 180 150 "
                            "L 188 186 L 176 178 L 182 214 L 168 200 L 166 232 L 154 214 L 86 214 "
                            "L 74 232 L 72 200 L 58 214 L 64 178 L 52 186 Z", p, fill=p["hair"]),
             lambda p: path("M 62 150 C 58 96, 86 60, 120 60 C 154 60, 182 96, 178 150 L 168 132 L 162 150 "
                            "L 150 118 L 140 146 L 130 112 L 120 140 L 108 112 L 98 146 L 90 118 L 78 150 "
                            "L 72 132 Z", p, fill=p["hair"])),
    "ponytail": (lambda p: path(_SIDES_SHORT, p, fill=p["hair"]),
                 lambda p: path("M 68 136 C 66 100, 88 80, 120 80 C 152 80, 174 100, 172 136 "
                                "C 178 96, 156 60, 120 60 C 84 60, 62 96, 68 136 Z", p, fill=p["hair"])
                 + path("M 104 82 C 110 76, 130 76, 136 82", p, width=p["w"] * 0.5)),
    "curly": (lambda p: path("M 60 160 " + " ".join(
        f"A 9 9 0 0 1 {x} {y}" for x, y in ((58, 140), (62, 120), (70, 102), (82, 86), (98, 74), (116, 68), (134, 68),
                                            (152, 74), (166, 86), (176, 102), (182, 120), (184, 140), (180, 160)))
        + " Z", p, fill=p["hair"]),
        lambda p: path("M 70 136 " + " ".join(
            f"A 7 7 0 0 0 {x} {y}" for x, y in ((82, 124), (94, 130), (106, 120), (118, 128), (130, 120), (142, 128),
                                                (154, 120), (166, 128), (170, 136)))
            + " C 176 100, 156 70, 120 70 C 84 70, 64 100, 70 136 Z", p, fill=p["hair"])),
}

# The low ponytail falls over one shoulder, in front of the body.
MEN_HAIR_FRONT = {
    "ponytail": lambda p: path("M 150 196 C 166 210, 170 240, 164 290 C 162 300, 158 306, 154 310 "
                               "C 156 280, 154 240, 146 212 Z", p, fill=p["hair"])
    + path("M 146 200 L 156 206", p, width=p["w"] * 1.6),
}
