#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes synthetic-rtcm23.rtcm2: one minute of an RTCM 2.3 reference
station's corrections, made from its definition rather than recorded: every
second a type 18 (carrier phases) and a type 19 (pseudoranges) message for
eight GPS satellites, every ten seconds a type 3 (station position).

Words are 24 data bits and 6 parity bits (GPS parity with the last two bits
of the word before; a word after one ending in 1 is sent complemented),
sent six bits a byte in the 6-of-8 form with the first bit in bit 0.

    /usr/bin/python3 make_rtcm2.py   # rewrites the file beside it
"""
import math
import os

STATION = 412
SITE = (40.4168, -3.7038, 650.0)  # the simulator's default position
SATELLITES = [2, 5, 7, 9, 13, 15, 20, 30]

# D25..D30 over D29*, D30* (bits 31, 30) and d1..d24 (bits 29..6).
MASKS = [0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680, 0x6BB1F340, 0x8B7A89C0]


def parity(data, previous):
    word = (previous & 3) << 30 | (data & 0xFFFFFF) << 6
    bits = 0
    for mask in MASKS:
        bits = bits << 1 | (bin(word & mask).count("1") & 1)
    return bits


class Encoder:
    def __init__(self):
        self.previous = 0
        self.bits = []

    def word(self, data):
        p = parity(data, self.previous)
        sent = data ^ 0xFFFFFF if self.previous & 1 else data
        value = sent << 6 | p
        self.bits += [value >> (29 - i) & 1 for i in range(30)]
        self.previous = p & 3

    def message(self, kind, zcount, sequence, payload_bits):
        while len(payload_bits) % 24:
            payload_bits.append(0)
        words = [int("".join(map(str, payload_bits[i:i + 24])), 2)
                 for i in range(0, len(payload_bits), 24)]
        self.word(0x66 << 16 | kind << 10 | STATION)
        self.word(zcount << 11 | sequence << 8 | len(words) << 3 | 0)
        for w in words:
            self.word(w)

    def output(self):
        out = bytearray()
        for i in range(0, len(self.bits), 6):
            group = self.bits[i:i + 6]
            out.append(0x40 | sum(b << k for k, b in enumerate(group)))
        return bytes(out)


def field(value, width):
    value &= (1 << width) - 1
    return [value >> (width - 1 - i) & 1 for i in range(width)]


def ecef(lat, lon, h):
    a, f = 6378137.0, 1 / 298.257223563
    e2 = f * (2 - f)
    la, lo = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1 - e2 * math.sin(la) ** 2)
    return ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
            (n * (1 - e2) + h) * math.sin(la))


def main():
    enc = Encoder()
    x, y, z = ecef(*SITE)
    sequence = 0
    for second in range(60):
        zcount = int(second / 0.6) % 6000
        if second % 10 == 0:
            bits = field(round(x * 100), 32) + field(round(y * 100), 32) + field(round(z * 100), 32)
            enc.message(3, zcount, sequence, bits)
            sequence = (sequence + 1) % 8
        for kind in (18, 19):
            # L1, and the measurements taken at the Z-count itself (0 µs).
            bits = field(0, 2) + field(0, 2) + field(0, 20)
            for i, prn in enumerate(SATELLITES):
                last = 1 if i + 1 < len(SATELLITES) else 0
                bits += field(last, 1) + field(0, 1) + field(0, 1) + field(prn % 32, 5)
                if kind == 18:
                    phase = round((21_000_000 + 1_000 * prn + 700 * second) / 0.19029 * 256)
                    bits += field(7, 3) + field(0, 5) + field(phase, 32)
                else:
                    rng = round((21_000_000 + 1_000 * prn + 700 * second) / 0.02)
                    bits += field(15, 4) + field(0, 4) + field(rng, 32)
            enc.message(kind, zcount, sequence, bits)
            sequence = (sequence + 1) % 8
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "synthetic-rtcm23.rtcm2")
    with open(path, "wb") as f:
        f.write(enc.output())


if __name__ == "__main__":
    main()
