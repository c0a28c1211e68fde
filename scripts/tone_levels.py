#!/usr/bin/env python3
"""tone_levels.py <recording> <from byte> <to byte> <Hz>[,<Hz>...] [<windows>]

What a measurement plays, confirmed from its recording: raw mono 32-bit
float at 48 kHz (parec --channels=1 --format=float32le). The span between
the two byte offsets (0 and -1: the whole file; a negative start: that many
bytes before the end) is cut into <windows> equal parts (default 1), and the
amplitude of each frequency is taken over one second in the middle of every
part (a single-bin Fourier sum, as Goertzel's filter gives it). Prints one
line per frequency, "<Hz> Hz: <lowest amplitude> to <highest>", and exits
with 1 when a frequency is below 0.002 (-54 dBFS) in any part: that tone was
not heard all along. A frequency written "!<Hz>" must be absent instead
(below 0.002 in every part).
"""
import array
import math
import os
import sys

RATE = 48000
FLOOR = 0.002


def amplitude(samples, frequency):
    step = 2.0 * math.pi * frequency / RATE
    coefficient = 2.0 * math.cos(step)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / max(len(samples), 1)


def main():
    if len(sys.argv) < 5:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wanted = sys.argv[4].split(',')
    absent = {float(f[1:]) for f in wanted if f.startswith('!')}
    frequencies = [float(f.lstrip('!')) for f in wanted]
    windows = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    size = os.path.getsize(path)
    if first < 0:
        first = max(0, size + first)
    if last < 0 or last > size:
        last = size
    first -= first % 4
    last -= last % 4
    frames = (last - first) // 4
    if frames < RATE or windows < 1:
        print(f"tone_levels: {frames / RATE:.1f} s recorded, at least 1 s needed", file=sys.stderr)
        return 1
    levels = {f: [] for f in frequencies}
    part = frames // windows
    with open(path, 'rb') as f:
        for w in range(windows):
            start = w * part + max(0, (part - RATE) // 2)
            f.seek(first + 4 * start)
            samples = array.array('f')
            samples.frombytes(f.read(4 * min(RATE, part)))
            for frequency in frequencies:
                levels[frequency].append(amplitude(samples, frequency))
    heard = True
    for frequency in frequencies:
        low, high = min(levels[frequency]), max(levels[frequency])
        print(f"{frequency:g} Hz: {low:.4f} to {high:.4f}")
        heard = heard and (high < FLOOR if frequency in absent else low >= FLOOR)
    return 0 if heard else 1


if __name__ == '__main__':
    sys.exit(main())
