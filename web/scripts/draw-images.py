#!/usr/bin/env python3
"""Draws the interface's brand images and avatars into web/public/.

Pure Python (shapes as signed distance fields, one sample per pixel with
analytic edge smoothing); WebP files are encoded from the PNGs with ffmpeg.
Run again only when the artwork changes; the results are committed.
"""
import math
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

PUBLIC = Path(__file__).resolve().parent.parent / "public"

BACKGROUND = (0xFA, 0xF9, 0xF5)
PRIMARY = (0xFE, 0x2C, 0x55)
WHITE = (0xFF, 0xFF, 0xFF)


# ---- PNG -------------------------------------------------------------------


def write_png(path, width, height, rows, alpha):
    """rows: list of bytearrays, RGB or RGBA per pixel."""
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    color_type = 6 if alpha else 2
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def to_webp(png, webp, alpha):
    subprocess.run(
        ["ffmpeg", "-y", "-loglevel", "error", "-i", str(png), "-c:v", "libwebp",
         "-lossless", "0", "-quality", "88", "-pix_fmt", "yuva420p" if alpha else "yuv420p",
         str(webp)],
        check=True, stdin=subprocess.DEVNULL)


# ---- shapes ------------------------------------------------------------------


def coverage(distance):
    """Fraction of a pixel inside a shape, from its distance in pixels."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_box(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def convex_polygon(x, y, points):
    """Signed distance (exact near edges) to a convex polygon, either winding."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1]
               for i in range(n))
    turn = 1.0 if area > 0 else -1.0
    d = -1e9
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        nx, ny = turn * ey / length, -turn * ex / length
        d = max(d, (x - ax) * nx + (y - ay) * ny)
    return d


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def ellipse(x, y, cx, cy, rx, ry, angle):
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u, v = dx * c + dy * s, -dx * s + dy * c
    k = math.hypot(u / rx, v / ry)
    return (k - 1.0) * min(rx, ry)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(color, factor):
    return tuple(min(255.0, max(0.0, c * factor)) for c in color)


def clamp_byte(v):
    return int(round(min(255.0, max(0.0, v))))


# ---- the application mark ------------------------------------------------------


def mark_pixel(x, y, size):
    """Red rounded tile with a white play triangle cut in two by a slanted gap."""
    s = size / 512.0
    color = BACKGROUND
    tile = rounded_box(x, y, size / 2, size / 2, 232 * s, 108 * s)
    color = mix(color, PRIMARY, coverage(tile))
    triangle = [(196 * s, 152 * s), (196 * s, 360 * s), (372 * s, 256 * s)]
    d = convex_polygon(x, y, triangle)
    # The cut: a band across the triangle, rising to the right.
    nx, ny = math.cos(math.radians(-30)), math.sin(math.radians(-30))
    band = abs((x - 270 * s) * ny - (y - 262 * s) * nx) - 11 * s
    d = max(d, -band)
    return mix(color, WHITE, coverage(d) * coverage(tile))


def draw_rgb(pixel, size):
    """Rows of opaque RGB bytes from a pixel function sampled at pixel centres."""
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r, g, b = pixel(i + 0.5, j + 0.5, size)
            row += bytes((clamp_byte(r), clamp_byte(g), clamp_byte(b)))
        rows.append(row)
    return rows


# ---- the support avatar ----------------------------------------------------------


def avatar_portrait_pixel(x, y, size):
    """A friendly head-and-shoulders figure on a warm gradient."""
    u, v = x / size, y / size
    top, bottom = (255, 214, 196), (254, 150, 170)
    color = mix(top, bottom, min(1.0, max(0.0, (u + v) / 2)))
    # soft light from the upper left
    glow = max(0.0, 1.0 - math.hypot(u - 0.25, v - 0.2) / 0.8)
    color = mix(color, (255, 244, 236), 0.35 * glow * glow)
    shirt = (44, 52, 78)
    skin = (235, 190, 160)
    hair = (58, 40, 34)
    shoulders = ellipse(x, y, 0.5 * size, 1.02 * size, 0.36 * size, 0.30 * size, 0.0)
    color = mix(color, shirt, coverage(shoulders))
    neck = rounded_box(x, y, 0.5 * size, 0.66 * size, 0.06 * size, 0.03 * size)
    color = mix(color, shade(skin, 0.9), coverage(neck))
    head = ellipse(x, y, 0.5 * size, 0.45 * size, 0.165 * size, 0.195 * size, 0.0)
    color = mix(color, skin, coverage(head))
    hair_cap = max(ellipse(x, y, 0.5 * size, 0.39 * size, 0.18 * size, 0.16 * size, 0.0),
                   y - 0.37 * size)
    color = mix(color, hair, coverage(hair_cap))
    for eye_x in (0.44, 0.56):
        eye = circle(x, y, eye_x * size, 0.47 * size, 0.012 * size)
        color = mix(color, (40, 30, 30), coverage(eye))
    smile_ring = abs(circle(x, y, 0.5 * size, 0.5 * size, 0.06 * size)) - 0.006 * size
    smile = max(smile_ring, 0.52 * size - y)
    color = mix(color, (150, 70, 70), coverage(smile))
    return color


# ---- small avatars with alpha ---------------------------------------------------


def sphere_pixel(x, y, size):
    cx = cy = size / 2
    r = size * 0.4
    d = circle(x, y, cx, cy, r)
    a = coverage(d)
    if a <= 0:
        return (0, 0, 0), 0.0
    nx, ny = (x - cx) / r, (y - cy) / r
    nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
    lx, ly, lz = -0.45, -0.55, 0.70
    lambert = max(0.0, nx * lx + ny * ly + nz * lz)
    spec = max(0.0, nz * 0.9 + (nx * lx + ny * ly) * 0.4) ** 24
    base = (48, 112, 235)
    color = shade(base, 0.35 + 0.75 * lambert)
    color = mix(color, WHITE, min(1.0, spec * 0.8))
    return color, a


def paint_faces(x, y, faces):
    """Colour and coverage of flat polygon faces painted in order over transparency."""
    color, alpha = (0, 0, 0), 0.0
    for points, face_color in faces:
        a = coverage(convex_polygon(x, y, points))
        if a > 0:
            color = mix(color, face_color, a) if alpha > 0 else face_color
            alpha = max(alpha, a) if alpha > 0 else a
    return color, min(1.0, alpha)


def cube_pixel(x, y, size):
    s = size / 256.0
    c = (128 * s, 132 * s)
    h = 70 * s
    top_pt, left_pt, right_pt = (c[0], c[1] - h), (c[0] - h * 0.87, c[1] - h / 2), (c[0] + h * 0.87, c[1] - h / 2)
    bottom = (c[0], c[1] + h)
    left_low, right_low = (c[0] - h * 0.87, c[1] + h / 2), (c[0] + h * 0.87, c[1] + h / 2)
    faces = [
        ([top_pt, left_pt, c, right_pt], (255, 170, 80)),
        ([left_pt, left_low, bottom, c], (240, 120, 30)),
        ([c, bottom, right_low, right_pt], (200, 90, 20)),
    ]
    return paint_faces(x, y, faces)


def pyramid_pixel(x, y, size):
    s = size / 256.0
    apex = (128 * s, 40 * s)
    left, front, right = (40 * s, 190 * s), (150 * s, 220 * s), (220 * s, 178 * s)
    faces = [
        ([apex, left, front], (255, 214, 64)),
        ([apex, front, right], (214, 160, 20)),
    ]
    return paint_faces(x, y, faces)


def plant_pixel(x, y, size):
    s = size / 256.0
    layers = [
        (max(abs(x - 128 * s) - 3 * s, abs(y - 132 * s) - 30 * s), (50, 120, 60)),
        (ellipse(x, y, 96 * s, 104 * s, 22 * s, 58 * s, math.radians(-28)), (70, 160, 80)),
        (ellipse(x, y, 160 * s, 104 * s, 22 * s, 58 * s, math.radians(28)), (60, 145, 72)),
        (ellipse(x, y, 128 * s, 84 * s, 24 * s, 66 * s, 0.0), (92, 186, 96)),
        (convex_polygon(x, y, [(78 * s, 160 * s), (96 * s, 224 * s), (160 * s, 224 * s), (178 * s, 160 * s)]),
         (206, 110, 70)),
        (max(abs(x - 128 * s) - 56 * s, abs(y - 162 * s) - 9 * s), (226, 128, 86)),
    ]
    color, alpha = (0, 0, 0), 0.0
    for d, layer_color in layers:
        a = coverage(d)
        if a > 0:
            color = mix(color, layer_color, a) if alpha > 0 else layer_color
            alpha = alpha + a * (1 - alpha)
    return color, min(1.0, alpha)


def draw_rgba(pixel, size):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            (r, g, b), a = pixel(i + 0.5, j + 0.5, size)
            row += bytes((clamp_byte(r), clamp_byte(g), clamp_byte(b), clamp_byte(a * 255)))
        rows.append(row)
    return rows


# ---- output ----------------------------------------------------------------------


def main():
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is needed to encode WebP")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        for size in (64, 128, 256, 512):
            png = PUBLIC / "brand" / f"mivra-mark-{size}.png"
            write_png(png, size, size, draw_rgb(mark_pixel, size), alpha=False)
            to_webp(png, PUBLIC / "brand" / f"mivra-mark-{size}.webp", alpha=False)
        shutil.copyfile(PUBLIC / "brand" / "mivra-mark-128.png", PUBLIC / "brand" / "mivra-red-128.png")
        write_png(PUBLIC / "favicon.png", 32, 32, draw_rgb(mark_pixel, 32), alpha=False)
        write_png(PUBLIC / "ravo-support.png", 1254, 1254, draw_rgb(avatar_portrait_pixel, 1254), alpha=False)
        for name, pixel in (("blue-sphere", sphere_pixel), ("green-plant", plant_pixel),
                            ("orange-cube", cube_pixel), ("yellow-pyramid", pyramid_pixel)):
            png = tmp / f"{name}.png"
            write_png(png, 256, 256, draw_rgba(pixel, 256), alpha=True)
            (PUBLIC / "avatars").mkdir(parents=True, exist_ok=True)
            to_webp(png, PUBLIC / "avatars" / f"{name}.webp", alpha=True)


if __name__ == "__main__":
    main()
