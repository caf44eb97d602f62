#!/usr/bin/env python3
"""Draws resources/logo.svg: a drum-head mark crossed by a falling-pitch wave, and the word "velmora".

The window recolours the logo by colour: pure green becomes the theme's dim text grey and pure blue
its main text colour, so the mark's rim is drawn green, the letters blue, the drum head red, and the
wave black so that it reads as a cut through the head. Every shape is a filled path.
Run from the repository root: python3 resources/make-logo.py > resources/logo.svg
"""
import math

WIDTH, HEIGHT = 172, 42
STROKE = 3.2          # letter stroke: about 2.7 px when the header draws the logo 36 px high
TOP, BASE, ASC = 14.0, 32.0, 7.0   # x-height top, baseline, ascender top
GAP = 3.0             # space between letters

RED, GREEN, BLUE, BLACK = "#FF0000", "#00FF00", "#0000FF", "#000000"
paths = []
letter = []   # outlines of the letter being drawn, filled as one path


def end_letter():
    """Fills the letter's outlines as one path. The letters are translucent in the window; pieces
    filled one by one would be drawn twice where they meet and show there as brighter patches.
    Outlines run clockwise and holes anticlockwise, so that with the non-zero rule every covered
    point is filled exactly once."""
    add("".join(letter), BLUE)
    letter.clear()


def num(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def add(d, colour):
    paths.append(f'<path fill="{colour}" d="{d}"/>')


def rect_d(x0, y0, x1, y1):
    return f"M{num(x0)} {num(y0)}H{num(x1)}V{num(y1)}H{num(x0)}Z"


def rect(x0, y0, x1, y1, colour=None):
    if colour is None:
        letter.append(rect_d(x0, y0, x1, y1))
    else:
        add(rect_d(x0, y0, x1, y1), colour)


def circle_d(cx, cy, r, clockwise=True):
    sweep = 1 if clockwise else 0
    return (f"M{num(cx - r)} {num(cy)}A{num(r)} {num(r)} 0 1 {sweep} {num(cx + r)} {num(cy)}"
            f"A{num(r)} {num(r)} 0 1 {sweep} {num(cx - r)} {num(cy)}Z")


def ring(cx, cy, outer, inner, colour=None):
    d = circle_d(cx, cy, outer) + circle_d(cx, cy, inner, clockwise=False)
    if colour is None:
        letter.append(d)
    else:
        add(d, colour)


def point(cx, cy, r, degrees):
    # screen angles: 0 points right, 90 points down
    a = math.radians(degrees)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def band(cx, cy, outer, inner, start, end):
    """A ring segment from start to end degrees, clockwise on screen, with square ends."""
    sweep = (end - start) % 360
    large = 1 if sweep > 180 else 0
    ox0, oy0 = point(cx, cy, outer, start)
    ox1, oy1 = point(cx, cy, outer, end)
    ix1, iy1 = point(cx, cy, inner, end)
    ix0, iy0 = point(cx, cy, inner, start)
    letter.append(f"M{num(ox0)} {num(oy0)}A{num(outer)} {num(outer)} 0 {large} 1 {num(ox1)} {num(oy1)}"
                  f"L{num(ix1)} {num(iy1)}A{num(inner)} {num(inner)} 0 {large} 0 {num(ix0)} {num(iy0)}Z")


def polygon(points, colour=None):
    d = "M" + "L".join(f"{num(x)} {num(y)}" for x, y in points) + "Z"
    if colour is None:
        letter.append(d)
    else:
        add(d, colour)


# background: also fixes the logo's bounds to the full 172 x 42 box
rect(0, 0, WIDTH, HEIGHT, BLACK)

# the mark: rim, head, and a wave whose pitch and level fall from left to right
mx, my = 21.0, 21.0
ring(mx, my, 19.5, 17.9, GREEN)
add(circle_d(mx, my, 15.6), RED)
upper, lower = [], []
steps = 120
for i in range(steps + 1):
    t = i / steps
    x = 8.0 + 26.0 * t
    phase = 2 * math.pi * (2.6 * t - 0.8 * t * t)
    amp = 7.0 * math.exp(-1.4 * t)
    y = my - amp * math.sin(phase)
    # the wave's direction, to offset it into a band of constant width
    dt = 1e-4
    x2 = 8.0 + 26.0 * (t + dt)
    phase2 = 2 * math.pi * (2.6 * (t + dt) - 0.8 * (t + dt) ** 2)
    y2 = my - 7.0 * math.exp(-1.4 * (t + dt)) * math.sin(phase2)
    length = math.hypot(x2 - x, y2 - y)
    nx, ny = -(y2 - y) / length, (x2 - x) / length
    half = 1.2
    upper.append((x + nx * half, y + ny * half))
    lower.append((x - nx * half, y - ny * half))
polygon(upper + lower[::-1], BLACK)

# the word, geometric and single-weight
x = 49.0
h = BASE - TOP
R = h / 2
w = STROKE

# v
vw = 15.0
slant = math.atan2(vw / 2, h)
sx = w / math.cos(slant)          # horizontal width of a slanted stroke
foot = sx / 2
cx = x + vw / 2
frac = (cx - x - sx) / (cx - foot - x)
polygon([(x, TOP), (x + sx, TOP), (cx, TOP + frac * h), (x + vw - sx, TOP), (x + vw, TOP),
         (cx + foot, BASE), (cx - foot, BASE)])
end_letter()
x += vw + GAP

# e
ecx, ecy = x + R, TOP + R
band(ecx, ecy, R, R - w, 35, 0)
rect(ecx - R + w * 0.5, ecy - w / 2, ecx + R, ecy + w / 2)
end_letter()
x += 2 * R + GAP

# l
rect(x, ASC, x + w, BASE)
end_letter()
x += w + GAP

# m
ra = 5.4
rect(x, TOP, x + w, BASE)
band(x + ra, TOP + ra, ra, ra - w, 180, 0)
rect(x + 2 * ra - w, TOP + ra, x + 2 * ra, BASE)
band(x + 3 * ra - w, TOP + ra, ra, ra - w, 180, 0)
rect(x + 4 * ra - 2 * w, TOP + ra, x + 4 * ra - w, BASE)
end_letter()
x += 4 * ra - w + GAP

# o
ring(x + R, TOP + R, R, R - w)
end_letter()
x += 2 * R + GAP

# r
rr = 6.0
rect(x, TOP, x + w, BASE)
band(x + rr, TOP + rr, rr, rr - w, 180, 300)
end_letter()
x += rr + rr * math.cos(math.radians(60)) + GAP

# a
ring(x + R, TOP + R, R, R - w)
rect(x + 2 * R - w, TOP, x + 2 * R, BASE)
end_letter()
x += 2 * R

print(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" viewBox="0 0 {WIDTH} {HEIGHT}">')
for p in paths:
    print(p)
print("</svg>")
if x > WIDTH:
    raise SystemExit(f"the word runs to {x:.1f}, past the logo's width")
