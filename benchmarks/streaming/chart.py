#!/usr/bin/env python3
"""Draws one series of the streaming benchmark (QV_STREAMING_SERIES_DIR) as an SVG chart.

Usage: chart.py SERIES.csv OUT.svg [TITLE]

Panels over time from the stream's start, sharing the time axis: the worst latency of the steps
shown in each 100 ms bin (with the 100 ms mark; values above 400 ms drawn at the top), the deepest output queue and meter queue in
milliseconds of the metered rate (with one frame interval marked), the captured frames waiting
in the ring, and the metered rate with the PSNR samples. Standard library only.
"""
import csv
import sys
from xml.sax.saxutils import escape

WIDTH, PANEL_H, LEFT, RIGHT, TOP, GAP = 860, 150, 70, 70, 40, 34
FRAME_MS = 1000.0 / 60
LATENCY_CLIP = 400.0


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def read(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        raise SystemExit(f"{path}: no rows")
    return rows


class Panel:
    def __init__(self, out, index, t_max, y_max, label, unit):
        self.out, self.t_max, self.y_max = out, t_max, max(y_max, 1e-9)
        self.top = TOP + index * (PANEL_H + GAP)
        self.left, self.right = LEFT, WIDTH - RIGHT
        out.append(f'<rect x="{self.left}" y="{self.top}" width="{self.right - self.left}" height="{PANEL_H}" '
                   'fill="#fafafa" stroke="#999"/>')
        out.append(f'<text x="{self.left}" y="{self.top - 6}" font-size="12">{escape(label)}</text>')
        for i in range(5):
            v = self.y_max * i / 4
            y = self.y(v)
            out.append(f'<line x1="{self.left}" x2="{self.right}" y1="{y:.1f}" y2="{y:.1f}" stroke="#e3e3e3"/>')
            out.append(f'<text x="{self.left - 6}" y="{y + 4:.1f}" font-size="10" text-anchor="end">'
                       f'{v:.4g}{unit}</text>')
        step = 1 if t_max <= 12 else 2
        t = 0
        while t <= t_max + 1e-9:
            x = self.x(t)
            out.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{self.top}" y2="{self.top + PANEL_H}" stroke="#eee"/>')
            out.append(f'<text x="{x:.1f}" y="{self.top + PANEL_H + 12}" font-size="10" text-anchor="middle">{t:g} s</text>')
            t += step

    def x(self, t):
        return self.left + (self.right - self.left) * t / self.t_max

    def y(self, v):
        return self.top + PANEL_H - PANEL_H * min(v, self.y_max) / self.y_max

    def line(self, points, colour, label, slot, dashed=False):
        path = []
        for t, v in points:
            if v is None:
                continue
            path.append(f"{'L' if path else 'M'}{self.x(t):.1f},{self.y(v):.1f}")
        if path:
            dash = ' stroke-dasharray="5,4"' if dashed else ""
            self.out.append(f'<path d="{" ".join(path)}" fill="none" stroke="{colour}" stroke-width="1.6"{dash}/>')
        lx = self.right - 170
        ly = self.top + 14 + 14 * slot
        self.out.append(f'<rect x="{lx - 4}" y="{ly - 11}" width="170" height="14" fill="white" fill-opacity="0.85"/>')
        self.out.append(f'<line x1="{lx}" x2="{lx + 18}" y1="{ly - 4}" y2="{ly - 4}" stroke="{colour}" stroke-width="2"/>')
        self.out.append(f'<text x="{lx + 24}" y="{ly}" font-size="11">{escape(label)}</text>')

    def dots(self, points, colour, label, slot, scale, unit):
        for t, v in points:
            if v is None:
                continue
            self.out.append(f'<circle cx="{self.x(t):.1f}" cy="{self.y(v * scale):.1f}" r="3" fill="{colour}"/>')
        lx = self.right - 170
        ly = self.top + 14 + 14 * slot
        self.out.append(f'<rect x="{lx - 4}" y="{ly - 11}" width="170" height="14" fill="white" fill-opacity="0.85"/>')
        self.out.append(f'<circle cx="{lx + 9}" cy="{ly - 4}" r="3" fill="{colour}"/>')
        self.out.append(f'<text x="{lx + 24}" y="{ly}" font-size="11">{escape(label)}</text>')
        # The dots' own scale on the right.
        for i in range(5):
            v = self.y_max * i / 4
            self.out.append(f'<text x="{self.right + 6}" y="{self.y(v) + 4:.1f}" font-size="10">{v / scale:.3g}{unit}</text>')


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    rows = read(sys.argv[1])
    title = sys.argv[3] if len(sys.argv) > 3 else sys.argv[1]
    col = lambda name: [(number(r["t_s"]), number(r[name])) for r in rows]
    t_max = max(t for t, _ in col("t_s"))
    latency = col("latency_ms")
    out_q, meter_q, ring = col("out_queue_ms"), col("meter_queue_ms"), col("ring_frames")
    ring_wait = col("ring_wait_ms") if rows and "ring_wait_ms" in rows[0] else []
    rate = [(t, v / 1e6 if v is not None else None) for t, v in col("metered_bytes_per_s")]
    psnr = col("psnr_db")

    svg = []
    height = TOP + 4 * (PANEL_H + GAP) + 10
    svg.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
               f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif">')
    svg.append(f'<rect width="{WIDTH}" height="{height}" fill="white"/>')
    svg.append(f'<text x="{LEFT}" y="20" font-size="12" font-weight="bold">{escape(title)}</text>')

    top = min(max([v for _, v in latency if v is not None] + [100]), LATENCY_CLIP)
    p = Panel(svg, 0, t_max, top * 1.05,
              f"latency: worst step shown per 100 ms (above {LATENCY_CLIP:g} ms drawn at the top)", " ms")
    p.line([(0, 100), (t_max, 100)], "#c33", "100 ms", 1, dashed=True)
    p.line(latency, "#1f5fbf", "latency", 0)

    top = max([v for _, v in out_q + meter_q + ring_wait if v is not None] + [FRAME_MS * 2])
    p = Panel(svg, 1, t_max, top * 1.05,
              "queues in ms (deepest per 100 ms; output and meter in ms of the metered rate)", " ms")
    p.line([(0, FRAME_MS), (t_max, FRAME_MS)], "#c33", "one frame interval", 2, dashed=True)
    p.line(out_q, "#2a8f3a", "compressor output queue", 0)
    p.line(meter_q, "#b36b00", "meter", 1)
    if ring_wait:
        p.line(ring_wait, "#7a3fb0", "frame ring: capture to codec", 3)

    top = max([v for _, v in ring if v is not None] + [3])
    p = Panel(svg, 2, t_max, top * 1.05, "frame ring: captured frames waiting (most per 100 ms)", "")
    p.line(ring, "#7a3fb0", "frames waiting", 0)

    top = max([v for _, v in rate if v is not None] + [1])
    p = Panel(svg, 3, t_max, top * 1.05, "metered rate and PSNR", " MB/s")
    p.line(rate, "#333", "metered rate", 0)
    p.dots(psnr, "#d04a8a", "PSNR (right scale)", 1, top * 1.05 / 50.0, " dB")

    svg.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(svg) + "\n")


if __name__ == "__main__":
    main()
