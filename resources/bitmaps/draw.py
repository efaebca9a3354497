#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Draws the bitmaps of the library's dialogs as 24-bit BMP files.

Run it from anywhere: it writes NNN.bmp next to itself. Every picture is
drawn on a four-times finer grid and averaged down, so edges come out smooth
without any image library.
"""
import math
import os
import struct

SUPERSAMPLE = 4

WHITE = (255, 255, 255)
BT_BLUE = (20, 48, 140)
RING_RED = (220, 30, 30)
BODY_GREY = (188, 192, 200)
BODY_DARK = (70, 74, 84)
DOME_YELLOW = (236, 186, 40)
POLE = (120, 124, 132)
LEG = (150, 110, 60)
CABLE = (30, 30, 30)
PLUG = (90, 96, 110)
PIN = (210, 180, 60)
BAR_ON = (20, 150, 40)
BAR_OFF = (200, 200, 200)
BAR_EDGE = (110, 110, 110)
ANTENNA = (40, 40, 40)


class Canvas:
    """A picture of width x height pixels, drawn in pixel coordinates."""

    def __init__(self, width, height, background=WHITE):
        self.width, self.height = width, height
        self.fine_w, self.fine_h = width * SUPERSAMPLE, height * SUPERSAMPLE
        self.pixels = [background] * (self.fine_w * self.fine_h)

    def _paint(self, box, inside, color):
        """Sets every fine pixel of box (x0, y0, x1, y1 in pixels) for which
        inside(x, y) holds, with x, y the fine pixel's centre in pixels."""
        x0 = max(0, int(math.floor(box[0] * SUPERSAMPLE)))
        y0 = max(0, int(math.floor(box[1] * SUPERSAMPLE)))
        x1 = min(self.fine_w, int(math.ceil(box[2] * SUPERSAMPLE)) + 1)
        y1 = min(self.fine_h, int(math.ceil(box[3] * SUPERSAMPLE)) + 1)
        for fy in range(y0, y1):
            y = (fy + 0.5) / SUPERSAMPLE
            row = fy * self.fine_w
            for fx in range(x0, x1):
                if inside((fx + 0.5) / SUPERSAMPLE, y):
                    self.pixels[row + fx] = color

    def ellipse(self, cx, cy, rx, ry, color):
        self._paint((cx - rx, cy - ry, cx + rx, cy + ry),
                    lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0, color)

    def ellipse_ring(self, cx, cy, rx, ry, width, color):
        def inside(x, y):
            outer = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
            inner = ((x - cx) / (rx - width)) ** 2 + ((y - cy) / (ry - width)) ** 2 <= 1.0
            return outer and not inner
        self._paint((cx - rx, cy - ry, cx + rx, cy + ry), inside, color)

    def rect(self, x0, y0, x1, y1, color):
        self._paint((x0, y0, x1, y1), lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, color)

    def polygon(self, points, color):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            hit = False
            j = len(points) - 1
            for i, (xi, yi) in enumerate(points):
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self._paint((min(xs), min(ys), max(xs), max(ys)), inside, color)

    def line(self, x0, y0, x1, y1, width, color):
        """A segment with round ends."""
        half = width / 2.0
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
            px, py = x0 + t * dx - x, y0 + t * dy - y
            return px * px + py * py <= half * half
        self._paint((min(x0, x1) - half, min(y0, y1) - half,
                     max(x0, x1) + half, max(y0, y1) + half), inside, color)

    def polyline(self, points, width, color):
        for (xa, ya), (xb, yb) in zip(points, points[1:]):
            self.line(xa, ya, xb, yb, width, color)

    def bmp(self):
        """The picture as a bottom-up 24-bit BMP file."""
        row_bytes = (self.width * 3 + 3) & ~3
        body = bytearray()
        n = SUPERSAMPLE * SUPERSAMPLE
        for y in reversed(range(self.height)):
            row = bytearray()
            for x in range(self.width):
                r = g = b = 0
                for sy in range(SUPERSAMPLE):
                    base = (y * SUPERSAMPLE + sy) * self.fine_w + x * SUPERSAMPLE
                    for sx in range(SUPERSAMPLE):
                        pr, pg, pb = self.pixels[base + sx]
                        r += pr
                        g += pg
                        b += pb
                row += bytes(((b + n // 2) // n, (g + n // 2) // n, (r + n // 2) // n))
            row += bytes(row_bytes - len(row))
            body += row
        header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
        info = struct.pack('<IiiHHIIiiII', 40, self.width, self.height, 1, 24, 0,
                           len(body), 2835, 2835, 0, 0)
        return header + info + bytes(body)


def bluetooth_sign(c, cx, cy, rx, ry, rune_width):
    """The white Bluetooth rune on a dark blue oval centred at cx, cy."""
    c.ellipse(cx, cy, rx, ry, BT_BLUE)
    w, h = rx * 0.9, ry * 0.62
    top, bottom = cy - h, cy + h
    left, right = cx - w * 0.55, cx + w * 0.5
    c.polyline([(left, cy - h * 0.5), (right, cy + h * 0.5), (cx, bottom), (cx, top),
                (right, cy - h * 0.5), (left, cy + h * 0.5)], rune_width, WHITE)


def search_sign(ringed):
    c = Canvas(22, 32)
    if ringed:
        c.ellipse_ring(11, 16, 10.8, 15.6, 2.2, RING_RED)
        bluetooth_sign(c, 11, 16, 7.6, 12.0, 1.7)
    else:
        bluetooth_sign(c, 11, 16, 9.5, 14.5, 2.0)
    return c


def receiver_head(c, cx, top):
    """A survey receiver seen from the side: a yellow dome on a grey body."""
    c.ellipse(cx, top + 7, 13, 7, DOME_YELLOW)
    c.rect(cx - 13, top + 7, cx + 13, top + 12, BODY_GREY)
    c.rect(cx - 13, top + 11, cx + 13, top + 13, BODY_DARK)


def base_receiver(c):
    """The base: a receiver on a tripod."""
    cx = 26
    receiver_head(c, cx, 6)
    c.rect(cx - 1.5, 19, cx + 1.5, 28, POLE)
    for foot in (cx - 17, cx, cx + 17):
        c.line(cx, 27, foot, 57, 2.6, LEG)


def rover_receiver(c):
    """The rover: a receiver on a pole with a handheld clamped to it."""
    cx = 26
    receiver_head(c, cx, 3)
    c.rect(cx - 1.5, 16, cx + 1.5, 59, POLE)
    c.rect(cx + 2, 30, cx + 10, 42, BODY_DARK)
    c.rect(cx + 3.5, 31.5, cx + 8.5, 37, (150, 200, 230))


def cable_plug(c, start, height):
    """A cable running from start to a plug on the right."""
    sx, sy = start
    c.polyline([(sx, sy), (sx + 12, sy + 4), (58, height - 14), (62, height - 14)], 2.2, CABLE)
    c.rect(62, height - 20, 74, height - 8, PLUG)
    c.rect(74, height - 18, 81, height - 16, PIN)
    c.rect(74, height - 12, 81, height - 10, PIN)


def receiver_picture(rover, link):
    height = 61 if rover else 60
    c = Canvas(85, height)
    if rover:
        rover_receiver(c)
    else:
        base_receiver(c)
    if link == 'bluetooth':
        bluetooth_sign(c, 66, 22, 11, 16, 2.3)
    else:
        cable_plug(c, (38, 16 if not rover else 14), height)
    return c


def signal_picture(filled):
    """An antenna and four bars of rising height, filled ones green."""
    c = Canvas(24, 24)
    c.polygon([(1.5, 4), (8.5, 4), (5, 10)], ANTENNA)
    c.rect(4.2, 8, 5.8, 22, ANTENNA)
    for i in range(4):
        x0 = 8.5 + i * 4
        top = 18 - i * 4.5
        c.rect(x0, top, x0 + 3, 22, BAR_EDGE)
        c.rect(x0 + 0.6, top + 0.6, x0 + 2.4, 21.4, BAR_ON if i < filled else BAR_OFF)
    return c


def pictures():
    yield 101, search_sign(False)
    yield 102, search_sign(True)
    yield 106, receiver_picture(rover=True, link='cable')
    yield 107, receiver_picture(rover=False, link='bluetooth')
    yield 108, receiver_picture(rover=False, link='cable')
    yield 109, receiver_picture(rover=True, link='bluetooth')
    for bars in range(5):
        yield 1030 + bars, signal_picture(bars)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for number, canvas in pictures():
        with open(os.path.join(here, '%d.bmp' % number), 'wb') as f:
            f.write(canvas.bmp())


if __name__ == '__main__':
    main()
