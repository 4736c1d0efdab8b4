"""The overlay as a numpy table lookup, the contender run_benchmarks.sh times beside tavlok.

    numpy_overlay.py make-table TAVLOK TABLE.npy
        Writes the 256 x 256 table of blended bytes (row b, column a) that TAVLOK produces:
        a pair of 256 x 256 pictures holding every main byte a and secondary byte b is overlaid
        by the tool itself, so that the lookup below gives the tool's bytes.
    numpy_overlay.py TABLE.npy MAIN.bmp SECONDARY.bmp OUTPUT.bmp
        Reads both 24-bit files whole, replaces every byte of the overlap (the first rows and
        pixels both images have, each addressed with its own row length) by table[b, a], a few
        megabytes of rows at a time, and writes the main file's bytes out.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

HEADER_BYTES = 54
CHUNK_BYTES = 16 << 20


def bmp24(width, height, pixel_rows):
    """A bottom-up 24-bit BMP file's bytes; pixel_rows holds height rows of 3 * width bytes."""
    stride = (3 * width + 3) // 4 * 4
    size = HEADER_BYTES + stride * height
    header = bytearray(HEADER_BYTES)
    header[0:2] = b"BM"
    for offset, value in ((2, size), (10, HEADER_BYTES), (14, 40), (18, width), (22, height),
                          (34, size - HEADER_BYTES)):
        header[offset:offset + 4] = value.to_bytes(4, "little")
    header[26:28] = (1).to_bytes(2, "little")
    header[28:30] = (24).to_bytes(2, "little")
    rows = np.zeros((height, stride), dtype=np.uint8)
    rows[:, :3 * width] = pixel_rows
    return bytes(header) + rows.tobytes()


def make_table(tavlok, table_path):
    # Pixel x of row y: main bytes a = x, secondary bytes b = y, in all three channels.
    a = np.repeat(np.tile(np.arange(256, dtype=np.uint8), (256, 1)), 3, axis=1)
    b = np.repeat(np.repeat(np.arange(256, dtype=np.uint8)[:, None], 256, axis=1), 3, axis=1)
    with tempfile.TemporaryDirectory() as folder:
        names = [os.path.join(folder, name) for name in ("a.bmp", "b.bmp", "out.bmp")]
        for name, rows in zip(names, (a, b)):
            with open(name, "wb") as f:
                f.write(bmp24(256, 256, rows))
        subprocess.run([tavlok, "-fi1c", names[0], "-fi2c", names[1], "-foc", names[2],
                        "-typl", "0"], check=True, stdout=subprocess.DEVNULL)
        out = np.fromfile(names[2], dtype=np.uint8)[HEADER_BYTES:].reshape(256, 768)
    np.save(table_path, np.ascontiguousarray(out[:, ::3]))


def pixel_rows(data):
    """The stored rows of a 24-bit BMP file's bytes as a (height, row length) view."""
    height = int(data[22]) | int(data[23]) << 8
    stride = (data.size - HEADER_BYTES) // height
    return data[HEADER_BYTES:HEADER_BYTES + stride * height].reshape(height, stride), \
        int(data[18]) | int(data[19]) << 8


def overlay(table_path, main_path, second_path, out_path):
    table = np.load(table_path).reshape(-1)  # index b * 256 + a
    main = np.fromfile(main_path, dtype=np.uint8)
    second = np.fromfile(second_path, dtype=np.uint8)
    main_rows, main_width = pixel_rows(main)
    second_rows, second_width = pixel_rows(second)
    rows = min(main_rows.shape[0], second_rows.shape[0])
    columns = 3 * min(main_width, second_width)
    step = max(1, CHUNK_BYTES // max(columns, 1))
    for y in range(0, rows, step):
        end = min(y + step, rows)  # within the overlap, whichever image has fewer rows
        a = main_rows[y:end, :columns]
        key = second_rows[y:end, :columns].astype(np.uint16) << 8
        key |= a
        a[...] = table[key]
    main.tofile(out_path)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make-table":
        make_table(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5:
        overlay(*sys.argv[1:])
    else:
        sys.exit(__doc__)
