#!/usr/bin/env python3
"""screen_change.py <Xvfb_screen0> <x> <y> <w> <h> <timeout s> -- <command...>

Runs the command (a key press sent with xdotool) and prints the
milliseconds from just before it starts until the screen's pixels inside
the rectangle first differ from what they were before it, or "timeout".
The screen is Xvfb's frame buffer file (Xvfb -fbdir), read in place, so the
watching costs no X requests; it is looked at every half millisecond."""
import mmap
import struct
import subprocess
import sys
import time


def main():
    path = sys.argv[1]
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    timeout = float(sys.argv[6])
    command = sys.argv[sys.argv.index("--") + 1:]
    with open(path, "rb") as f:
        fb = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    # XWD header: 25 big-endian 32-bit fields, then the window name, then
    # the colour map (12 bytes an entry), then the pixels.
    fields = struct.unpack(">25I", fb[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bytes_per_line, ncolors = fields[12], fields[19]
    start = header_size + 12 * ncolors
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(width, x + w), min(height, y + h)
    bpp = bytes_per_line // width

    def region():
        return b"".join(fb[start + row * bytes_per_line + x0 * bpp:start + row * bytes_per_line + x1 * bpp]
                        for row in range(y0, y1))

    before = region()
    began = time.monotonic()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while time.monotonic() - began < timeout:
        if region() != before:
            print("%.1f" % ((time.monotonic() - began) * 1000))
            return
        time.sleep(0.0005)
    print("timeout")


main()
