"""Captures the real screens of build/scaletest for the README, through the e2e harness: the main
menu, and the reply to a tare against the simulated scale run as scripts/demo runs it (the
arguments of scripts/demo-scale.args). Prints each as an exact 80x25 text block in a frame (the
cells as the terminal shows them); with --png DIR it also draws each screen with its colours into
DIR/<name>.png (needs python3-pil and fonts-dejavu-core). readme_pictures_test.py checks that the
README's text blocks are these captures.

    /usr/bin/python3 tests/e2e/capture_screens.py [--png docs/images] [build-dir]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Session, finish_port_setup, start_port_setup, wait_menu  # noqa: E402
from scalesim import Scalesim  # noqa: E402

SOURCE = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(HERE, "..", "..")
DEMO_SCALE_ARGS = os.path.join(SOURCE, "scripts", "demo-scale.args")

# The 16 PC text colours as a VGA shows them.
PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def demo_scale_args():
    """The simulated scale's arguments, as scripts/demo reads them: one a line, as written."""
    with open(DEMO_SCALE_ARGS) as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def snapshot(session):
    """Rows of (char, fg, bg) for the whole screen."""
    session.wait_quiet()
    return [[session.cell(r, c)[:3] for c in range(80)] for r in range(25)]


def answered_c0(log):
    """Whether scalesim's log shows a reply sent in full after the C0 it received."""
    lines = log.splitlines()
    return "rx C0" in lines and any(
        line.startswith("tx ") for line in lines[lines.index("rx C0") + 1:])


def main_menu():
    with Session() as s:
        wait_menu(s)
        return snapshot(s)


def tare_reply():
    with Session() as s, Scalesim(s.workdir, args=demo_scale_args()) as scale:
        start_port_setup(s)  # port 1 at 9600 kept; com1 is opened and initialised
        # The scale's whole answer to C0 waits on the line before the tare is chosen, as it does
        # for anyone who reads row 24 first.
        s.wait_until(lambda: answered_c0(scale.log()), what="the scale's answer to C0")
        finish_port_setup(s)
        s.send("3")  # row 21: the waiting answer to C0; row 22: the tare's own reply
        s.wait_until(lambda: "znakow" in s.row_text(22), what="the second reply on row 22")
        return snapshot(s)


CAPTURES = (("main-menu", main_menu), ("tare-reply", tare_reply))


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


def main(args):
    png_dir = None
    if "--png" in args:
        png_dir = args[args.index("--png") + 1]
        del args[args.index("--png"):args.index("--png") + 2]
    if args:
        os.environ["SCALETEST_BUILD_DIR"] = os.path.abspath(args[0])
    for name, capture in CAPTURES:
        cells = capture()
        print("%s:\n```text\n%s\n```\n" % (name, text_block(cells)))
        if png_dir:
            os.makedirs(png_dir, exist_ok=True)
            draw_png(cells, os.path.join(png_dir, name + ".png"))


if __name__ == "__main__":
    main(sys.argv[1:])
