"""Photo-like pictures and a logo with alpha for the --convert series, the same bytes from the same
seed.

    photo_pictures.py photo WIDTH HEIGHT SEED OUT   a landscape, written as OUT's extension says:
                                                    .jpg (quality 90, 4:2:0), .png (zlib level
                                                    6), .webp (lossy, quality 90), .tif
                                                    (uncompressed) or .bmp (24-bit)
    photo_pictures.py logo WIDTH HEIGHT OUT.png     a ring and a bar with soft edges and a soft
                                                    shadow on a transparent ground, 8-bit RGBA

A photograph is not a smooth field: it has detail at every scale and sensor grain in every pixel,
and that is what its coders spend their time on (the entropy decoder of a JPEG, zlib in a PNG).
The photo therefore has a sky with clouds, a horizon of hills, a textured ground fading into haze
towards the horizon, a slight vignette and grain, all from fractal noise (random grids of every
size from a quarter of the picture down to two pixels, each upscaled bicubically and half as
strong as the one before) and Gaussian grain. The noise comes from numpy's PCG64 generator seeded
with SEED, and the coders are Pillow's with fixed settings, so that one seed gives the same file
on a given set of libraries. Needs python3-numpy and python3-pil (Debian packages).
"""
import sys

import numpy
from PIL import Image, ImageFilter

JPEG_QUALITY = 90
WEBP_QUALITY = 90
PNG_LEVEL = 6


def upscaled(grid, width, height):
    """A float32 grid resized bicubically to width x height."""
    image = Image.fromarray(grid.astype(numpy.float32), mode="F")
    return numpy.asarray(image.resize((width, height), Image.BICUBIC), dtype=numpy.float32)


def fractal(rng, width, height, smallest=2, largest=None, persistence=0.5):
    """Fractal noise of about unit spread: random grids of cells from `largest` pixels (a quarter
    of the larger side by default) down to `smallest`, each `persistence` times as strong as the
    one twice its size."""
    cell = largest or max(width, height) / 4.0
    field = numpy.zeros((height, width), dtype=numpy.float32)
    strength, total = 1.0, 0.0
    while cell >= smallest:
        grid = rng.standard_normal((int(height / cell) + 2, int(width / cell) + 2))
        field += strength * upscaled(grid, width, height)
        total += strength * strength
        strength *= persistence
        cell /= 2.0
    return field / numpy.float32(numpy.sqrt(total))


def smoothstep(low, high, x):
    t = numpy.clip((x - low) / (high - low), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    """a where t is 0, b where t is 1; colours broadcast over the picture."""
    return a + (b - a) * t[..., None]


def photo(width, height, seed):
    """A landscape as an 8-bit RGB array of height x width x 3."""
    rng = numpy.random.default_rng(seed)
    y = numpy.arange(height, dtype=numpy.float32)[:, None] / numpy.float32(height)
    x = numpy.arange(width, dtype=numpy.float32)[None, :] / numpy.float32(width)

    # The horizon: a ridge of hills, in fractions of the height from the top.
    ridge = fractal(rng, width, 1, smallest=4, largest=width / 3.0)[0]
    horizon = numpy.float32(0.42 + 0.08 * rng.random()) + numpy.float32(0.06) * ridge

    # Sky: deep blue at the top to pale at the horizon, clouds lit from above.
    depth = numpy.clip(y / horizon[None, :], 0.0, 1.0)
    sky = mix(numpy.array([38, 84, 160], numpy.float32), numpy.array([178, 200, 222], numpy.float32),
              depth ** 1.5)
    clouds = fractal(rng, width, height, largest=width / 3.0)
    cover = smoothstep(0.1, 1.1, clouds + numpy.float32(0.3) * (1.0 - depth))
    shade = numpy.float32(0.78) + numpy.float32(0.22) * smoothstep(-0.5, 1.5, clouds - 0.4 * y)
    sky = mix(sky, numpy.array([236, 236, 240], numpy.float32) * shade[..., None], cover * 0.9)
    del clouds, cover, shade

    # Ground: fields of grass, earth and rock, a finer texture, haze towards the horizon.
    patches = fractal(rng, width, height, largest=width / 5.0)
    ground = mix(numpy.array([62, 92, 38], numpy.float32), numpy.array([120, 98, 64], numpy.float32),
                 smoothstep(-0.6, 0.8, patches))
    ground = mix(ground, numpy.array([132, 130, 124], numpy.float32), smoothstep(1.0, 1.8, patches))
    del patches
    texture = fractal(rng, width, height, smallest=1.0, largest=64.0, persistence=0.85)
    ground *= (numpy.float32(1.0) + numpy.float32(0.4) * texture)[..., None]
    del texture
    distance = numpy.clip((y - horizon[None, :]) / numpy.float32(0.35), 0.0, 1.0)
    ground = mix(numpy.array([150, 165, 180], numpy.float32), ground, distance ** 0.6)
    ground *= (numpy.float32(0.75) + numpy.float32(0.25) * distance)[..., None]
    del distance

    # The two halves meet over one and a half pixels, as a lens draws an edge.
    edge = numpy.clip((y - horizon[None, :]) * numpy.float32(height) / numpy.float32(1.5) + 0.5,
                      0.0, 1.0)
    picture = mix(sky, ground, edge)
    del sky, ground, edge

    vignette = 1.0 - 0.35 * ((x - 0.5) ** 2 + (y - 0.5) ** 2)
    picture *= vignette[..., None]
    # Grain: mostly in the brightness, a little in each colour.
    picture += numpy.float32(4.0) * rng.standard_normal((height, width, 1), dtype=numpy.float32)
    picture += numpy.float32(1.5) * rng.standard_normal((height, width, 3), dtype=numpy.float32)
    return numpy.clip(picture + 0.5, 0, 255).astype(numpy.uint8)


def logo(width, height):
    """A ring and a bar, each with a soft edge and a soft shadow, on a transparent ground: an 8-bit
    RGBA array of height x width x 4. The same every time."""
    yy, xx = numpy.mgrid[0:height, 0:width].astype(numpy.float32) + numpy.float32(0.5)
    cx, cy = width * 0.3, height * 0.45
    outer, inner = min(width, height) * 0.38, min(width, height) * 0.26

    def ring(dx, dy):
        r = numpy.hypot(xx - cx - dx, yy - cy - dy)
        return numpy.clip(0.5 - numpy.maximum(r - outer, inner - r), 0.0, 1.0)

    def bar(dx, dy):
        inside_x = numpy.minimum(xx - dx - width * 0.62, width * 0.95 - (xx - dx))
        inside_y = numpy.minimum(yy - dy - height * 0.35, height * 0.55 - (yy - dy))
        return numpy.clip(numpy.minimum(inside_x, inside_y) + 0.5, 0.0, 1.0)

    shadow = numpy.maximum(ring(6, 6), bar(6, 6))
    shadow = Image.fromarray((shadow * 255 + 0.5).astype(numpy.uint8), mode="L")
    shadow = numpy.asarray(shadow.filter(ImageFilter.GaussianBlur(4)), numpy.float32) / 255
    ring_cover, bar_cover = ring(0, 0), bar(0, 0)
    colour = numpy.zeros((height, width, 3), dtype=numpy.float32)
    colour += numpy.array([250, 170, 40], numpy.float32) * ring_cover[..., None]
    colour += numpy.array([240, 240, 235], numpy.float32) * (bar_cover * (1 - ring_cover))[..., None]
    cover = numpy.maximum(ring_cover, bar_cover)
    # Over the shadow (black at half strength): alpha and colour as the "over" operator gives them.
    alpha = cover + 0.5 * shadow * (1 - cover)
    rgb = numpy.where(alpha[..., None] > 0, colour / numpy.maximum(alpha, 1e-6)[..., None], 0)
    rgba = numpy.concatenate([rgb, alpha[..., None] * 255], axis=2)
    return numpy.clip(rgba + 0.5, 0, 255).astype(numpy.uint8)


def save(pixels, path):
    image = Image.fromarray(pixels)
    extension = path.rsplit(".", 1)[-1].lower()
    if extension in ("jpg", "jpeg"):
        image.save(path, "JPEG", quality=JPEG_QUALITY, subsampling="4:2:0")
    elif extension == "png":
        image.save(path, "PNG", compress_level=PNG_LEVEL)
    elif extension == "webp":
        image.save(path, "WEBP", quality=WEBP_QUALITY, method=4)
    elif extension in ("tif", "tiff"):
        image.save(path, "TIFF", compression=None)
    elif extension == "bmp":
        image.save(path, "BMP")
    else:
        sys.exit("unknown picture extension: %s" % path)


def main(argv):
    if len(argv) == 5 and argv[0] == "photo":
        save(photo(int(argv[1]), int(argv[2]), int(argv[3])), argv[4])
    elif len(argv) == 4 and argv[0] == "logo" and argv[3].lower().endswith(".png"):
        save(logo(int(argv[1]), int(argv[2])), argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
