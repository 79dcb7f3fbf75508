#!/usr/bin/env python3
"""The lineup sheets made with Pillow, step for step as mirune-lineup makes
them: decode, resize to width 400 (bicubic), keep the top 400 x 533, the name
centred below with the shipped font at 24 px, grey by ITU-R 601-2 luma, PNG at
zlib level 1. Only a yardstick for bench/lineup_vs_pillow.py.

    lineup_pillow.py OUT_COLOR OUT_GRAY IMAGE NAME [IMAGE NAME ...]
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fonts", "GenEiAntiqueNv6-M.ttf")
CELL, PICTURE, HEIGHT, LABEL_TOP, LABEL_SIZE = 400, 533, 577, 541, 24


def main(argv):
    if len(argv) < 5 or (len(argv) - 3) % 2:
        sys.exit(__doc__)
    out_color, out_gray, members = argv[1], argv[2], list(zip(argv[3::2], argv[4::2]))
    sheet = Image.new("RGB", (CELL * len(members), HEIGHT), "white")
    font = ImageFont.truetype(FONT, LABEL_SIZE)
    draw = ImageDraw.Draw(sheet)
    for i, (path, name) in enumerate(members):
        with Image.open(path) as picture:
            picture = picture.convert("RGB")
            height = round(picture.height * CELL / picture.width)  # ties to even, as ours
            cell = picture.resize((CELL, height), Image.BICUBIC).crop((0, 0, CELL, PICTURE))
        sheet.paste(cell, (CELL * i, 0))
        length = draw.textlength(name, font=font)
        draw.text((CELL * i + (CELL - length) / 2, LABEL_TOP), name, font=font, fill="black")
    sheet.save(out_color, compress_level=1)
    sheet.convert("L").save(out_gray, compress_level=1)


if __name__ == "__main__":
    main(sys.argv)
