"""The README's pictures are what the newcomer's path shows: the main menu, and the tare against
the simulated scale run as scripts/demo runs it. Each text block of the README is compared with a
fresh capture cell by cell; the PNG pictures beside it pixel by pixel
(python3-pil and fonts-dejavu-core draw them).
"""

import os
import re
import tempfile
import unittest

import capture_screens
from capture_screens import CAPTURES, SOURCE, draw_png, text_block

README = os.path.join(SOURCE, "README.md")
IMAGES = os.path.join(SOURCE, "docs", "images")
FRAME_TOP = "┌" + "─" * 80 + "┐"


def readme_pictures():
    """The README's framed 80x25 text blocks, in the order they appear."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return [block for block in re.findall(r"```text\n(.*?)\n```", text, re.S)
            if block.startswith(FRAME_TOP)]


class ReadmePictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.captured = [(name, capture()) for name, capture in CAPTURES]

    def test_the_text_pictures_are_the_screens_cell_by_cell(self):
        pictures = readme_pictures()
        self.assertEqual(len(pictures), len(self.captured),
                         "the README has %d framed screens, the captures are %s"
                         % (len(pictures), [name for name, _ in self.captured]))
        for picture, (name, cells) in zip(pictures, self.captured):
            with self.subTest(name):
                shown = picture.split("\n")
                wanted = text_block(cells).split("\n")
                self.assertEqual(len(shown), len(wanted), "rows of the frame")
                for row, (line, screen_line) in enumerate(zip(shown, wanted)):
                    self.assertEqual(len(line), len(screen_line), "row %d's width" % (row - 1))
                    for column, (a, b) in enumerate(zip(line, screen_line)):
                        if a != b:
                            self.fail("%s, row %d, column %d: the README has %r, the screen %r\n"
                                      "README: %s\nscreen: %s" % (name, row - 1, column - 1, a,
                                                                  b, line, screen_line))

    def test_the_png_pictures_are_the_screens(self):
        try:
            from PIL import Image, ImageChops
        except ImportError:
            self.fail("python3-pil is not installed: the PNG pictures cannot be compared")
        self.assertTrue(os.path.exists(capture_screens.FONT),
                        "%s is missing (fonts-dejavu-core)" % capture_screens.FONT)
        with tempfile.TemporaryDirectory() as folder:
            for name, cells in self.captured:
                with self.subTest(name):
                    drawn = os.path.join(folder, name + ".png")
                    draw_png(cells, drawn)
                    with Image.open(drawn) as new, \
                            Image.open(os.path.join(IMAGES, name + ".png")) as old:
                        self.assertEqual(old.size, new.size)
                        box = ImageChops.difference(old.convert("RGB"), new.convert("RGB")).getbbox()
                        self.assertIsNone(box, "docs/images/%s.png differs from the screen in %s "
                                          "(make it again: tests/e2e/capture_screens.py --png "
                                          "docs/images)" % (name, box))


if __name__ == "__main__":
    unittest.main()
