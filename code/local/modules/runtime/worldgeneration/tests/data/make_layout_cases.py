#!/usr/bin/env python3
# Writes layout_cases.inc: the sub-island boxes of a fixed seed, computed here independently in single precision
# (every operation rounded to float32) from the MT19937 draws in the documented order.
import math
import struct

from make_noise_cases import Mt, f32


def next_float(mt, lo, hi):
    f = f32(float(mt.next()))
    f = f32(f * (1.0 / 4294967296.0))
    f = f32(f * f32(hi - lo))
    return f32(f + lo)


T = f32(1.005)


def share_curve(u):
    return f32(u - f32(f32(math.pow(u, T)) / T))


def layout(seed, width, height, depth, n, covered, smin, smax, variance, base_levels, wall_thickness):
    mt = Mt(5489)
    mt = Mt(seed)
    norm = f32(1.0 - f32(1.0 / T))
    recs = []
    for i in range(n):
        frac = f32(f32(share_curve(f32(f32(i + 1) / n)) - share_curve(f32(f32(i) / n))) / norm)
        share = f32(covered * frac)
        side = float(math.ceil(f32(math.sqrt(max(share, 0.0)))))
        z = next_float(mt, 0.0, float(depth))
        x = next_float(mt, 0.0, float(width))
        recs.append({'size': [side, 256.0, side], 'min': [x, 0.0, z], 'max': [x, 0.0, z]})
    centre = lambda r, k: f32(f32(r['min'][k] + r['max'][k]) * 0.5)
    if n > 1:
        for _ in range(32):
            for j in range(n):
                rj = recs[j]
                push = [0.0, 0.0, 0.0]
                pull = [0.0, 0.0, 0.0]
                overlaps = gaps = 0
                smallest = 0.0
                for m in range(n):
                    if m == j:
                        continue
                    rm = recs[m]
                    delta = [f32(centre(rm, k) - centre(rj, k)) for k in range(3)]
                    if all(abs(d) <= 1e-20 for d in delta):
                        continue
                    length = f32(math.sqrt(f32(f32(f32(delta[0] * delta[0]) + f32(delta[1] * delta[1])) + f32(delta[2] * delta[2]))))
                    sep = next_float(mt, smin, smax)
                    d = f32(f32(length - sep) - f32(f32(rj['size'][0] + rm['size'][0]) * 0.5))
                    direction = [f32(c / length) for c in delta]
                    if d > 0.0:
                        pull = [f32(pull[k] + f32(d * direction[k])) for k in range(3)]
                        smallest = d if gaps == 0 else min(smallest, d)
                        gaps += 1
                    elif d < 0.0:
                        push = [f32(push[k] + f32(d * direction[k])) for k in range(3)]
                        overlaps += 1
                move = [0.0, 0.0, 0.0]
                if overlaps > 0:
                    move = [f32(c / float(overlaps)) for c in push]
                elif gaps > 0:
                    move = [f32(c / float(gaps)) for c in pull]
                    length = f32(math.sqrt(f32(f32(f32(move[0] * move[0]) + f32(move[1] * move[1])) + f32(move[2] * move[2]))))
                    if length > smallest and length > 0.0:
                        scale = f32(smallest / length)
                        move = [f32(c * scale) for c in move]
                for k in range(3):
                    rj['min'][k] = f32(rj['min'][k] + move[k])
                    rj['max'][k] = f32(rj['max'][k] + move[k])
    for i, r in enumerate(recs):
        r['base'] = base_levels[i]
        r['wall'] = wall_thickness[i]
    for r in recs:
        h = min(min(r['size'][0], r['base']), r['size'][2])
        v = next_float(mt, 0.0, variance)
        cx, cz = centre(r, 0), centre(r, 2)
        r['min'][0] = f32(cx - f32(r['size'][0] * 0.5))
        r['max'][0] = f32(cx + f32(r['size'][0] * 0.5))
        r['min'][2] = f32(cz - f32(r['size'][2] * 0.5))
        r['max'][2] = f32(cz + f32(r['size'][2] * 0.5))
        r['min'][1] = f32(-h - v)
        r['max'][1] = r['min'][1]
    min_x = min(r['min'][0] for r in recs)
    max_x = max(r['max'][0] for r in recs)
    min_z = min(r['min'][2] for r in recs)
    max_z = max(r['max'][2] for r in recs)
    min_y = min(r['min'][1] for r in recs)
    shift_x = f32(f32(width * 0.5) - f32(f32(min_x + max_x) * 0.5))
    shift_z = f32(f32(depth * 0.5) - f32(f32(min_z + max_z) * 0.5))
    tol = f32(1e-4)
    out = []
    for r in recs:
        r['min'][0] = f32(r['min'][0] + shift_x)
        r['max'][0] = f32(r['max'][0] + shift_x)
        r['min'][2] = f32(r['min'][2] + shift_z)
        r['max'][2] = f32(r['max'][2] + shift_z)
        r['min'][1] = f32(r['min'][1] - min_y)
        r['max'][1] = f32(r['max'][1] - min_y)
        thickness = f32(min(min(r['size'][0], r['base']), r['size'][2]) + 16.0)
        bmin = [float(math.floor(f32(c + tol))) for c in r['min']]
        bmax = [min(float(math.ceil(f32(r['max'][0] - tol))), float(width)), float(height),
                min(float(math.ceil(f32(r['max'][2] - tol))), float(depth))]
        if thickness > height - bmin[1]:
            bmin[1] = max(height - thickness, 0.0)
        if bmin[0] > bmax[0] or bmin[2] > bmax[2] or bmin[1] > height:
            bmin = [0.0, 0.0, 0.0]
            bmax = [0.0, 0.0, 0.0]
        margin = max(4.0, f32(0.75 * r['wall']) if r['wall'] > 0 else 4.0)
        size = [bmax[k] - bmin[k] for k in range(3)]
        ix, iz = size[0] - 2 * margin, size[2] - 2 * margin
        inner = int(math.floor(f32(ix * iz))) if ix > 0 and iz > 0 else 0
        out.append((bmin, bmax, inner))
    return out, mt.next()


SEED = 77
# Three sub-islands of a 384 x 256 x 384 island; the first takes the unique entry (base level 50, a wall 12 thick),
# the others the common one (base level 30).
cases, after = layout(SEED, 384, 256, 384, 3, f32(0.5 * 384 * 384), 2.0, 15.0, 15.0, [50.0, 30.0, 30.0],
                      [12.0, 0.0, 0.0])
with open('layout_cases.inc', 'w') as out:
    out.write('// Generated by make_layout_cases.py\n')
    out.write('constexpr uint32_t LayoutCaseSeed = %du;\n' % SEED)
    out.write('constexpr uint32_t LayoutCaseNextDraw = 0x%08xu;\n' % after)
    out.write('const LayoutCase LayoutCases[] = {\n')
    for bmin, bmax, inner in cases:
        out.write('    { { %.1ff, %.1ff, %.1ff }, { %.1ff, %.1ff, %.1ff }, %du },\n' % (*bmin, *bmax, inner))
    out.write('};\n')
