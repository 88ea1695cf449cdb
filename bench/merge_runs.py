#!/usr/bin/env python3
"""Sets runs of separate kestrin-bench invocations side by side.

    bench/merge_runs.py RUNS.csv... [--m M]

Each RUNS.csv is an invocation's --csv output; its --traces output is read
from RUNS.trace.csv beside it. As kestrin-bench does within one invocation,
per problem (problem, variant, n, m) the best f is the smallest final f of
all runs given whose x stays in the box, and every run's evaluations and own
time to within 1e-5 and 1e-8 of it are set against the kestrin row's. This
lets a slow solver run on a core of its own while the others run elsewhere.
Prints one markdown table per problem (the problems with m = M only, when
given).
"""
import argparse
import collections
import csv
import math

TARGETS = (1e-5, 1e-8)
ORDER = ['rosenbrock', 'rosenbrock-bounded', 'bounded-quadratic', 'torsion', 'journal-bearing',
         'obstacle', 'minimal-surface']


def key(r):
    return (r['problem'], r['variant'], r['n'], r['m'])


def first_within(trace, best, f_start, t):
    """The first evaluation (1-based) within t of best, and the own time there."""
    scale = max(abs(best), f_start - best)
    for k, (f, own) in enumerate(trace):
        if f - best <= t * scale:
            return k + 1, own
    return None, None


def ratio(a, b):
    return '-' if a is None or b is None or b == 0 else '%.2f' % (a / b)


def num(text):
    return float(text) if text else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('runs', nargs='+')
    ap.add_argument('--m')
    args = ap.parse_args()

    rows = []
    traces = collections.defaultdict(list)
    for path in args.runs:
        rows += list(csv.DictReader(open(path)))
        for r in csv.DictReader(open(path[:-len('.csv')] + '.trace.csv')):
            traces[key(r) + (r['solver'],)].append((float(r['f']), float(r['own_s'])))

    best, f_start = {}, {}
    for r in rows:
        k = key(r)
        if r['f'] and float(r['bound_violation']) == 0.0:
            best[k] = min(best.get(k, math.inf), float(r['f']))
        f_start.setdefault(k, float(r['f_start']))

    def reached(r, t):
        k = key(r)
        return first_within(traces[k + (r['solver'],)], best[k], f_start[k], t)

    problems = sorted({key(r) for r in rows},
                      key=lambda k: (ORDER.index(k[0]) if k[0] in ORDER else len(ORDER), int(k[2]),
                                     int(k[3])))
    for k in problems:
        if args.m and k[3] != args.m:
            continue
        runs = [r for r in rows if key(r) == k]
        ref = next((r for r in runs if r['solver'] == 'kestrin'), None)
        ref_own = num(ref['own_s_per_iter']) if ref else None
        print(f'\n### {k[0]}, {k[1]} (n = {k[2]}, m = {k[3]}), best f = {best.get(k, math.nan):.12g}\n')
        print('| solver | ending | iter | evals | own ms/iter (min - max) | / kestrin | own / triad |'
              ' evals to 1e-5 | / kestrin | own s to 1e-5 | / kestrin | evals to 1e-8 | / kestrin |'
              ' own s to 1e-8 | / kestrin |')
        print('|---|---|' + '---:|' * 13)
        ref_reached = {t: reached(ref, t) if ref else (None, None) for t in TARGETS}
        for r in runs:
            own = num(r['own_s_per_iter'])
            own_text = '-' if own is None else '%.4f (%.4f - %.4f)' % (
                own * 1e3, float(r['own_s_per_iter_min']) * 1e3, float(r['own_s_per_iter_max']) * 1e3)
            cells = [r['solver'], r['ending'], r['iterations'] or '-', r['evaluations'], own_text,
                     ratio(own, ref_own),
                     '%.2f' % float(r['own_per_stream']) if own is not None else '-']
            for t in TARGETS:
                evals, own_s = reached(r, t)
                ref_evals, ref_s = ref_reached[t]
                cells += [str(evals) if evals else '-', ratio(evals, ref_evals),
                          '-' if own_s is None else '%.4g' % own_s, ratio(own_s, ref_s)]
            print('| ' + ' | '.join(cells) + ' |')


if __name__ == '__main__':
    main()
