#!/usr/bin/env python3
"""Draws the sound player's fifteen button pictures (24 x 20 XPM) into
resources/player/: play, pause, stop, previous and next, each normal,
disabled and hover. Run it again after changing a shape."""
import os

W, H = 24, 20
TOP, BOTTOM = 1, 19  # shapes are 18 pixels tall


def polygon(points):
    """Pixels whose centre lies inside the polygon."""
    def inside(px, py):
        hit = False
        for i, (x1, y1) in enumerate(points):
            x2, y2 = points[i - 1]
            if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return {(x, y) for x in range(W) for y in range(H) if inside(x + 0.5, y + 0.5)}


def box(x, width):
    return polygon([(x, TOP), (x + width, TOP), (x + width, BOTTOM), (x, BOTTOM)])


def chevrons_right():
    shape = set()
    for x in (3, 12):
        # a thick ">" 9 pixels wide
        shape |= polygon([(x, TOP), (x + 4, TOP), (x + 9, 10), (x + 4, BOTTOM), (x, BOTTOM), (x + 5, 10)])
    return shape


SHAPES = {
    "play": polygon([(4, TOP), (21, 10), (4, BOTTOM)]),  # 17 x 18
    "pause": box(3, 6) | box(15, 6),  # two 6 x 18 bars, 6 apart
    "stop": box(3, 18),  # 18 x 18
    "next": chevrons_right(),
    "previous": {(W - 1 - x, y) for (x, y) in chevrons_right()},
}

SCHEMES = {
    "": ("#000000", "#C0C0C0", False),
    "_disabled": ("#808080", "#C0C0C0", True),
    "_hover": ("#000000", "#808080", False),
}


def draw(shape, outline, fill, shadow):
    edge = {(x, y) for (x, y) in shape
            if any((x + dx, y + dy) not in shape for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))}
    rows = []
    for y in range(H):
        row = ""
        for x in range(W):
            if (x, y) in edge:
                row += "."
            elif (x, y) in shape:
                row += "X"
            elif shadow and (x - 1, y - 1) in edge:
                row += "o"
            else:
                row += " "
        rows.append(row)
    colours = [("  c None"), (". c " + outline), ("X c " + fill)]
    if shadow:
        colours.append("o c #FFFFFF")
    return colours, rows


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "player")
    os.makedirs(folder, exist_ok=True)
    for name, shape in SHAPES.items():
        for suffix, (outline, fill, shadow) in SCHEMES.items():
            colours, rows = draw(shape, outline, fill, shadow)
            variable = f"{name}{suffix}_xpm"
            lines = [f'"{W} {H} {len(colours)} 1",'] + [f'"{c}",' for c in colours] + [f'"{r}",' for r in rows]
            lines[-1] = lines[-1].rstrip(",")
            text = "/* XPM */\nstatic const char* const %s[] = {\n%s\n};\n" % (variable, "\n".join(lines))
            with open(os.path.join(folder, f"{name}{suffix}.xpm"), "w") as out:
                out.write(text)


if __name__ == "__main__":
    main()
