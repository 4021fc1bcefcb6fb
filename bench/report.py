#!/usr/bin/env python3
"""Prints the table of one benchmark run: for each measure, the median of
its per-round values with their 10th and 90th percentiles, and the verdict
against its target.

A round is one A B B A sequence of chunks, so each per-round value compares
two sides measured within milliseconds of each other. A target is met when
the median is within it, missed when the whole spread is past it (for an
upper bound, the 10th percentile above it; for a lower bound, the 90th
percentile below it), and within noise otherwise.

usage: report.py BENCH_JSON MEMORY_JSON
"""
import json
import sys


def percentile(values, p):
    """Linear interpolation between closest ranks."""
    s = sorted(values)
    if len(s) == 1:
        return s[0]
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def spread(values):
    return percentile(values, 10), percentile(values, 50), percentile(values, 90)


def verdict(p10, median, p90, bound, upper):
    if bound is None:
        return ""
    if upper:
        return "met" if median <= bound else "MISSED" if p10 > bound else "within noise"
    return "met" if median >= bound else "MISSED" if p90 < bound else "within noise"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, values, fmt, bound=None, upper=True, note=""):
        p10, med, p90 = spread(values)
        target = "" if bound is None else (f"<= {bound:g}" if upper else f">= {bound:g}")
        self.rows.append((what, fmt.format(med), f"{fmt.format(p10)} .. {fmt.format(p90)}",
                          target or "(no target)", verdict(p10, med, p90, bound, upper), note))

    def fixed(self, what, value, bound=None, upper=True, note=""):
        target = "" if bound is None else (f"<= {bound:g}" if upper else f">= {bound:g}")
        ok = "" if bound is None else ("met" if (value <= bound if upper else value >= bound)
                                       else "MISSED")
        self.rows.append((what, f"{value:.0f} B", "(exact)", target or "(no target)", ok, note))

    def print(self):
        heads = ("measure", "median", "p10 .. p90", "target", "result", "")
        widths = [max(len(r[i]) for r in self.rows + [heads]) for i in range(5)]
        line = lambda r: "  ".join(
            [r[0].ljust(widths[0])] + [r[i].rjust(widths[i]) for i in (1, 2, 3)]
            + [r[4].ljust(widths[4]), r[5]]).rstrip()
        print(line(heads))
        for r in self.rows:
            print(line(r))


def per_round(a, b, f):
    return [f(x, y) for x, y in zip(a, b)]


def main():
    with open(sys.argv[1]) as f:
        run = json.load(f)
    with open(sys.argv[2]) as f:
        memory = json.load(f)
    pairs = {p["name"]: p for p in run["pairs"]}
    if run["rounds"] < 10:
        print("smoke run: it shows that every pair runs; its figures and verdicts mean nothing")
    t = Table()

    def ns(name, side):
        return pairs[name][side + "_ns"]

    # Dispatch: the layer's round trip against direct calls and the floor.
    # A group left out of the run (--only) is left out of the table.
    for label, key, added_bound, ratio_bound in (
            ("8-bit, constant answer", "dispatch/bconst", 10, None),
            ("8-bit, 100-byte formatted answer", "dispatch/bfmt", None, 1.05),
            ("wide, constant answer", "dispatchW/bconst", 10, None)):
        if key + "/direct" not in pairs:
            continue
        d, q = ns(key + "/direct", "a"), ns(key + "/direct", "b")
        t.add(f"dispatch {label}: direct calls, ns per round trip", d, "{:.1f}")
        t.add(f"dispatch {label}: the layer, ns per round trip", q, "{:.1f}")
        if added_bound is not None:
            t.add(f"dispatch {label}: ns added over direct", per_round(d, q, lambda x, y: y - x),
                  "{:.1f}", added_bound)
        t.add(f"dispatch {label}: ratio to direct", per_round(d, q, lambda x, y: y / x), "{:.3f}",
              ratio_bound)
        fl, fq = ns(key + "/floor", "a"), ns(key + "/floor", "b")
        t.add(f"dispatch {label}: floor (set, call via record, reset), ns", fl, "{:.1f}")
        t.add(f"dispatch {label}: ratio to the floor", per_round(fl, fq, lambda x, y: y / x),
              "{:.3f}", 1.15)

    for n in (1, 10, 100):
        for pos, where in ((0, "first"), (1, "middle"), (2, "last")):
            tag = f"getid/{n}/{pos}/"
            if tag + "dlopen" not in pairs:
                continue
            t.add(f"GetIDByName, {n} registered, {where}: ns", ns(tag + "dlopen", "a"), "{:.1f}")
            for other, label, need in (("dlopen", "dlopen+dlsym+dlclose", 8),
                                       ("GModule", "GModule", 10), ("ltdl", "libltdl", 10)):
                q, o = ns(tag + other, "a"), ns(tag + other, "b")
                t.add(f"GetIDByName, {n} registered, {where}: faster than {label}",
                      per_round(q, o, lambda x, y: y / x), "{:.1f}x", need if n == 10 else None,
                      upper=False)

    if "firstload" in pairs:
        d, q = ns("firstload", "a"), ns("firstload", "b")
        t.add("first load: plain dlopen + 4 dlsym + dlclose, ns", d, "{:.0f}")
        t.add("first load: the layer (check, FWKLibLoad, 4 links, registry, unload), ns", q,
              "{:.0f}")
        t.add("first load: the layer vs plain dlopen + 4 dlsym + dlclose",
              per_round(d, q, lambda x, y: y / x), "{:.3f}", 1.6)
    # Each ratio below is taken within its own pair: the layer's figure in
    # it is the one printed beside the ratio.
    if "firstload/floor" in pairs:
        f, q = ns("firstload/floor", "a"), ns("firstload/floor", "b")
        t.add("first load floor: the same checks made directly, dlopen of the descriptor, "
              "the entry looked at again, 4 dlsym, dlclose, ns", f, "{:.0f}")
        t.add("first load: the layer, in the pair with the floor, ns", q, "{:.0f}")
        t.add("first load: the layer vs the floor", per_round(f, q, lambda x, y: y / x),
              "{:.3f}", 1.15)
    if "firstload/framework" in pairs:
        f, q = ns("firstload/framework", "a"), ns("firstload/framework", "b")
        t.add("first load: FWKLibLoad + 4 links + unload, ns", q, "{:.0f}")
        t.add("first load: FWKLibLoad + 4 links + unload vs the floor",
              per_round(f, q, lambda x, y: y / x), "{:.3f}", 1.15)
    for n in (10, 1000):
        if f"installed/{n}" not in pairs:
            continue
        d, q = ns(f"installed/{n}", "a"), ns(f"installed/{n}", "b")
        t.add(f"installation check, {n} sections, ns", q, "{:.0f}")
        t.add(f"installation check, {n} sections, vs read+memchr",
              per_round(d, q, lambda x, y: y / x), "{:.2f}", 3)

    # Threads: aggregate rates; each round's figure at N threads against the
    # same round's at one thread.
    counts = sorted(p["threads"] for p in run["pairs"] if p["name"].startswith("threads/send/"))
    for n in counts:
        d1, q1 = ns("threads/send/1", "a"), ns("threads/send/1", "b")
        d, q = ns(f"threads/send/{n}", "a"), ns(f"threads/send/{n}", "b")
        t.add(f"sends, {n} threads: direct calls, M/s", [1e3 / x for x in d], "{:.1f}")
        t.add(f"sends, {n} threads: the layer, M/s", [1e3 / x for x in q], "{:.1f}")
        if n > 1:
            scale = [(x / y) / (x1 / y1) for x, y, x1, y1 in zip(d, q, d1, q1)]
            t.add(f"sends, {n} threads: layer/direct throughput, relative to 1 thread", scale,
                  "{:.2f}", 0.9, upper=False)
    for n in counts:
        g1 = ns("threads/getid/1", "a")
        g, o = ns(f"threads/getid/{n}", "a"), ns(f"threads/getid/{n}", "b")
        t.add(f"GetIDByName hits (10 registered, last), {n} threads, M/s", [1e3 / x for x in g],
              "{:.1f}")
        t.add(f"dlopen+dlsym+dlclose, {n} threads, M/s", [1e3 / x for x in o], "{:.2f}")
        if n > 1:
            t.add(f"GetIDByName hits, {n} threads: aggregate over 1 thread's",
                  per_round(g1, g, lambda x1, x: x1 / x), "{:.2f}", 0.5, upper=False)
        t.add(f"GetIDByName hits, {n} threads: faster than dlopen+dlsym+dlclose",
              per_round(g, o, lambda x, y: y / x), "{:.1f}x", 8, upper=False)

    # Plugins in a helper process: each against a bare socketpair round trip
    # between two processes, of the same bytes, in the same rounds.
    for bytes_, label in ((32, "32-byte answer"), (65536, "64 KiB answer")):
        key = f"isolation/{bytes_}"
        if key not in pairs:
            continue
        f, q = ns(key, "a"), ns(key, "b")
        t.add(f"isolated, {label}: bare socketpair round trip between two processes, ns", f,
              "{:.0f}")
        t.add(f"isolated, {label}: send and free, ns", q, "{:.0f}")
        t.add(f"isolated, {label}: ratio to the bare round trip",
              per_round(f, q, lambda x, y: y / x), "{:.2f}", 1.5)
    if "isolation/start" in pairs:
        s, q = ns("isolation/start", "a"), ns("isolation/start", "b")
        t.add("helper start: posix_spawn + wait of /bin/true, us", [x / 1e3 for x in s], "{:.0f}")
        t.add("helper start: first load and unload of an isolated plugin, ms",
              [x / 1e6 for x in q], "{:.2f}", 2)

    # Sandboxed against isolated, in the same rounds.
    if "isolation/sandbox/32" in pairs:
        i, s = ns("isolation/sandbox/32", "a"), ns("isolation/sandbox/32", "b")
        t.add("sandboxed, 32-byte answer: send and free, ns", s, "{:.0f}")
        t.add("sandboxed, 32-byte answer: ratio to the same isolated",
              per_round(i, s, lambda x, y: y / x), "{:.3f}", 1.05)
    if "isolation/sandbox/start" in pairs:
        i, s = ns("isolation/sandbox/start", "a"), ns("isolation/sandbox/start", "b")
        t.add("sandboxed: first load and unload, ms", [x / 1e6 for x in s], "{:.2f}")
        t.add("sandboxed: first load and unload, ratio to the same isolated",
              per_round(i, s, lambda x, y: y / x), "{:.2f}", 1.5)

    t.fixed("heap bytes per node, requested of the allocator (entry included)",
            memory["requested_bytes_per_node"])
    t.fixed("heap bytes per node, as the allocator spends them (entry included)",
            memory["allocator_bytes_per_node"], 512,
            note=f"({memory['blocks_per_node']:.0f} blocks)")
    t.fixed("heap bytes per node, with the dynamic loader's", memory["heap_bytes_per_node"])
    t.print()
    print(f"({run['rounds']} rounds of A B B A chunks of {run['chunk_seconds'] * 1e3:g} ms, "
          f"{4 * run['chunk_seconds'] * 1e3:g} ms on threads; {run['cores']} cores)")


if __name__ == "__main__":
    main()
