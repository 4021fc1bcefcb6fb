#!/usr/bin/env python3
"""Prints the ratio table of one benchmark run (Google Benchmark JSON) and
the memory figures, each against its target."""
import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    times, rates = {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") not in (None, "median"):
            continue
        name = b["run_name"]
        times[name] = b["real_time"]  # nanoseconds
        if "items_per_second" in b:
            rates[name] = b["items_per_second"]
    return data["context"], times, rates


def main():
    context, t, rates = load(sys.argv[1])
    with open(sys.argv[2]) as f:
        memory = json.load(f)
    cores = int(context.get("cores", context.get("num_cpus", 1)))
    rows = []

    def row(what, value, target, ok):
        result = "" if target.startswith("(") else "met" if ok else "MISSED"
        rows.append((what, value, target, result))

    for label, direct, qxdb in (("8-bit, constant answer", "BM_Dispatch_Direct/const", "BM_Dispatch_QXDB/const"),
                                ("wide, constant answer", "BM_DispatchW_Direct/const", "BM_DispatchW_QXDB/const")):
        added = t[qxdb] - t[direct]
        row(f"dispatch {label}: added ns per round trip", f"{added:.1f} ns ({t[qxdb] / t[direct]:.2f}x)",
            "<= 10 ns", added <= 10)
    ratio = t["BM_Dispatch_QXDB/format"] / t["BM_Dispatch_Direct/format"]
    row("dispatch 8-bit, 100-byte formatted answer: ratio", f"{ratio:.3f}", "<= 1.05", ratio <= 1.05)

    for n in (1, 10, 100):
        for pos, where in ((0, "first"), (1, "middle"), (2, "last")):
            q = t[f"BM_GetID_QXDB/{n}/{pos}"]
            for other, name, need in (("dlopen", "dlopen+dlsym+dlclose", 8), ("GModule", "GModule", 10),
                                      ("ltdl", "libltdl", 10)):
                speedup = t[f"BM_GetID_{other}/{n}/{pos}"] / q
                target = f">= {need}x" if n == 10 else "(no target)"
                row(f"GetIDByName, {n} registered, {where}: faster than {name}", f"{speedup:.1f}x",
                    target, n != 10 or speedup >= need)

    ratio = t["BM_FirstLoad_QXDB"] / t["BM_FirstLoad_dlopen"]
    row("first load vs dlopen + 4 dlsym", f"{ratio:.2f}", "<= 1.2", ratio <= 1.2)
    for n in (10, 1000):
        ratio = t[f"BM_Installed_QXDB/{n}"] / t[f"BM_Installed_readMemchr/{n}"]
        row(f"installation check, {n} sections, vs read+memchr", f"{ratio:.2f}", "<= 3", ratio <= 3)

    base = rates["BM_Threads_Send/real_time/threads:1"]
    direct_base = rates["BM_Threads_Direct/real_time/threads:1"]
    for threads in (1, 2, 4, 8):
        send = rates[f"BM_Threads_Send/real_time/threads:{threads}"]
        scale = send / (base * threads)
        machine = rates[f"BM_Threads_Direct/real_time/threads:{threads}"] / (direct_base * threads)
        in_reach = threads <= cores
        row(f"sends, {threads} threads: {send / 1e6:.1f} M/s (direct calls scale {machine:.2f})",
            f"{scale:.2f} of linear", ">= 0.9" if in_reach else f"(beyond {cores} cores)",
            not in_reach or scale >= 0.9)
    for threads in (1, 2, 4, 8):
        hits = rates[f"BM_Threads_GetID/real_time/threads:{threads}"]
        row(f"GetIDByName hits, {threads} threads", f"{hits / 1e6:.1f} M/s", "(no target)", True)

    own = memory["library_bytes_per_node"]
    row("heap bytes per node, the library's own", f"{own:.0f} B", "<= 512 B", own <= 512)
    row("heap bytes per node, with the dynamic loader's", f"{memory['heap_bytes_per_node']:.0f} B",
        "(no target)", True)

    width = max(len(r[0]) for r in rows)
    print(f"{'measure'.ljust(width)}  {'value':>22}  {'target':>12}  result")
    for what, value, target, result in rows:
        print(f"{what.ljust(width)}  {value:>22}  {target:>12}  {result}")
    print(f"(one run on {cores} cores; medians where repeated)")


if __name__ == "__main__":
    main()
