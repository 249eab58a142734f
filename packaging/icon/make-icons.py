#!/usr/bin/env python3
"""Renders the application icon from its drawings.

Writes packaging/icons/<size>.png (the sizes of the desktop icon theme) and
ui/icon.ico (six 32-bit PNG images, 16 to 256 px, in ascending order).
Sizes up to 32 px come from the simplified drawing. Needs rsvg-convert.
Run from anywhere: python3 packaging/icon/make-icons.py
"""
import pathlib
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
ICO_SIZES = [16, 32, 48, 64, 128, 256]
SMALL_LIMIT = 32


def render(size: int, out: pathlib.Path) -> bytes:
    drawing = HERE / ("icon-small.svg" if size <= SMALL_LIMIT else "icon.svg")
    subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size),
         "--format", "png", "--output", str(out), str(drawing)],
        check=True)
    data = out.read_bytes()
    check_png(data, size)
    return data


def check_png(data: bytes, size: int) -> None:
    """The image must be a size x size PNG with 8-bit RGBA pixels."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit("not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (width, height, depth, colour) != (size, size, 8, 6):
        sys.exit(f"{size} px image is {width}x{height}, depth {depth}, colour type {colour}")


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main() -> None:
    out_dir = ROOT / "packaging" / "icons"
    out_dir.mkdir(parents=True, exist_ok=True)
    rendered = {}
    for size in THEME_SIZES:
        rendered[size] = render(size, out_dir / f"{size}.png")
    with tempfile.TemporaryDirectory() as tmp:
        for size in ICO_SIZES:
            if size not in rendered:
                rendered[size] = render(size, pathlib.Path(tmp) / f"{size}.png")
    (ROOT / "ui" / "icon.ico").write_bytes(ico([(s, rendered[s]) for s in ICO_SIZES]))


if __name__ == "__main__":
    main()
