"""bench/photo_pictures.py, the --convert series' pictures: the same bytes from the same seed, and
pictures that code as photos do.

    test_photo_pictures.py PHOTO_PICTURES_PY

Exits 77 (skipped) where no python3 with numpy and Pillow is found.
"""
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy
    from PIL import Image
except ImportError:
    # Debian's python3 has them (python3-numpy, python3-pil) where another one first on PATH may not.
    if sys.executable != "/usr/bin/python3" and os.access("/usr/bin/python3", os.X_OK):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("no python3 with numpy and Pillow (Debian packages python3-numpy, python3-pil)")
    sys.exit(77)

GENERATOR = None


def make(folder, *arguments):
    path = os.path.join(folder, arguments[-1])
    subprocess.run([sys.executable, GENERATOR] + list(arguments[:-1]) + [path], check=True)
    with open(path, "rb") as f:
        return path, f.read()


class PhotoPictures(unittest.TestCase):
    def setUp(self):
        self.holder = tempfile.TemporaryDirectory(prefix="tavlok-pictures-")
        self.folder = self.holder.name

    def tearDown(self):
        self.holder.cleanup()

    def test_a_seed_gives_the_same_file_in_every_format_and_another_seed_another(self):
        for extension in ("jpg", "png", "webp", "tif", "bmp"):
            with self.subTest(extension=extension):
                path, first = make(self.folder, "photo", "321", "241", "7", "a." + extension)
                _, again = make(self.folder, "photo", "321", "241", "7", "b." + extension)
                _, other = make(self.folder, "photo", "321", "241", "8", "c." + extension)
                self.assertTrue(first == again, "one seed, two different files")
                self.assertTrue(first != other, "two seeds, the same file")
                with Image.open(path) as image:
                    self.assertEqual((image.size, image.mode), ((321, 241), "RGB"))

    def test_the_photo_codes_as_a_photo_with_a_sky_over_ground(self):
        # A camera's JPEG at quality 90 takes about 0.25 to 0.5 bytes a pixel; a smooth colour field
        # takes about 0.15, a gradient 0.03.
        path, data = make(self.folder, "photo", "800", "600", "3", "p.jpg")
        self.assertGreater(len(data) / (800 * 600), 0.22)
        self.assertLess(len(data) / (800 * 600), 1.0)
        with Image.open(path) as image:
            pixels = numpy.asarray(image, dtype=numpy.float64)
        top, bottom = pixels[:60].mean(axis=(0, 1)), pixels[-60:].mean(axis=(0, 1))
        self.assertGreater(top[2], top[0] + 40, "no blue sky at the top")
        self.assertGreater(bottom[1], bottom[2], "no ground at the bottom")
        # Grain: neighbouring pixels of the ground differ, as a sensor's do.
        self.assertGreater(numpy.abs(numpy.diff(pixels[-60:, :, 1], axis=1)).mean(), 2.0)

    def test_the_logo_has_transparent_opaque_and_partly_transparent_pixels(self):
        path, first = make(self.folder, "logo", "401", "301", "logo.png")
        _, again = make(self.folder, "logo", "401", "301", "again.png")
        self.assertTrue(first == again, "two different logos")
        with Image.open(path) as image:
            self.assertEqual((image.size, image.mode), ((401, 301), "RGBA"))
            alpha = numpy.asarray(image)[:, :, 3]
        for name, share in (("transparent", (alpha == 0).mean()), ("opaque", (alpha == 255).mean()),
                            ("partly", ((alpha > 0) & (alpha < 255)).mean())):
            with self.subTest(pixels=name):
                self.assertGreater(share, 0.01)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    GENERATOR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
