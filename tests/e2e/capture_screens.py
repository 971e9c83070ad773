"""Captures the real screens of build/scaletest for the README, through the e2e harness: the main
menu, and the reply to a tare against scalesim. Prints each as an exact 80x25 text block in a
frame (the cells as the terminal shows them); with --png DIR it also draws each screen with its
colours into DIR/<name>.png (needs python3-pil and fonts-dejavu-core).

    /usr/bin/python3 tests/e2e/capture_screens.py [--png docs/images] [build-dir]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ARGS = [a for a in sys.argv[1:]]
PNG_DIR = None
if "--png" in ARGS:
    PNG_DIR = ARGS[ARGS.index("--png") + 1]
    del ARGS[ARGS.index("--png"):ARGS.index("--png") + 2]
if ARGS:
    os.environ["SCALETEST_BUILD_DIR"] = os.path.abspath(ARGS[0])

from harness import Session, Keys  # noqa: E402
from scalesim import Scalesim  # noqa: E402

# The 16 PC text colours as a VGA shows them.
PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def snapshot(session):
    """Rows of (char, fg, bg) for the whole screen."""
    session.wait_quiet()
    return [[session.cell(r, c)[:3] for c in range(80)] for r in range(25)]


def main_menu():
    with Session() as s:
        s.wait_for_text("4. Zero", row=10)
        return snapshot(s)


def tare_reply():
    with Session() as s, Scalesim(s.workdir):
        s.wait_for_text("4. Zero", row=10)
        s.wait_quiet()
        s.send("1")  # the settings screen; Esc keeps port 1 at 9600
        s.wait_for_text("PARAMETRY", row=8)
        s.wait_quiet()
        s.send(Keys.ESC)  # then com1 is opened and initialised; the status shows on row 24
        s.wait_for_text("         0", row=24)
        time.sleep(0.2)
        s.send(Keys.ENTER)  # ends the 2-second key wait after the set-up
        s.wait_quiet()
        s.send("3")
        s.wait_until(lambda: "znakow" in s.row_text(21), what="the tare reply on row 21")
        return snapshot(s)


def text_block(cells):
    lines = ["┌" + "─" * 80 + "┐"]
    lines += ["│" + "".join(cell[0] for cell in row) + "│" for row in cells]
    lines.append("└" + "─" * 80 + "┘")
    return "\n".join(lines)


def draw_png(cells, path):
    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError as error:
        raise SystemExit("--png needs python3-pil: apt-get install python3-pil (%s)" % error)
    font = ImageFont.truetype(FONT, 16)
    width, height = 10, 20
    image = Image.new("RGB", (80 * width, 25 * height), PALETTE[0])
    draw = ImageDraw.Draw(image)
    for r, row in enumerate(cells):
        for c, (char, fg, bg) in enumerate(row):
            box = (c * width, r * height, (c + 1) * width - 1, (r + 1) * height - 1)
            draw.rectangle(box, fill=PALETTE[bg])
            if char.strip():
                draw.text((c * width, r * height + 1), char, font=font, fill=PALETTE[fg])
    image.save(path)


def main():
    for name, capture in (("main-menu", main_menu), ("tare-reply", tare_reply)):
        cells = capture()
        print("%s:\n```text\n%s\n```\n" % (name, text_block(cells)))
        if PNG_DIR:
            os.makedirs(PNG_DIR, exist_ok=True)
            draw_png(cells, os.path.join(PNG_DIR, name + ".png"))


if __name__ == "__main__":
    main()
