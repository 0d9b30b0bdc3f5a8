#!/usr/bin/env python3
"""Prints the figures of bench/run_all.sh side by side as one Markdown table.

Reads the Google Benchmark JSON files (medians of the repetitions) and the
flight_memory log from the results folder given as the only argument.
"""
import json
import pathlib
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    """Median wall and CPU time (ns) and counters per benchmark base name."""
    data = json.loads(path.read_text())
    found = {}
    cvs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv":
            cvs[b["run_name"].split("/")[0]] = b["real_time"]
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
            continue
        base = b["run_name"].split("/")[0]
        scale = UNIT_NS[b["time_unit"]]
        entry = {"wall": b["real_time"] * scale, "cpu": b["cpu_time"] * scale}
        for key, value in b.items():
            if key.endswith("_ms"):
                entry[key] = value
        found[base] = entry
    for base, cv in cvs.items():
        if base in found:
            found[base]["cv"] = cv
    return found


def wall(entry):
    """Median wall time with the repetitions' coefficient of variation."""
    text = fmt(entry["wall"])
    if "cv" in entry:
        text += f" (CV {entry['cv'] * 100:.0f} %)"
    return text


def fmt(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.1f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.0f} ns"


def main():
    out = pathlib.Path(sys.argv[1])
    exchange = medians(out / "bench_exchange.json")
    tick = medians(out / "bench_tick.json")
    report = medians(out / "bench_report.json")
    rows = []

    ex, floor = exchange["BM_SnapshotExchange"], exchange["BM_SocketPingPongFloor"]
    ratio = ex["wall"] / floor["wall"]
    rows.append(("Snapshot exchange, POSIX transport (bench_exchange)", wall(ex),
                 fmt(ex["cpu"]), f"socket floor {wall(floor)} wall, "
                 f"{fmt(floor['cpu'])} CPU: {ratio:.2f} x", "≤ 3 x floor",
                 "yes" if ratio <= 3 else "NO"))

    for name, label in (("BM_SnapshotConversions", "Snapshot conversions"),
                        ("BM_EventStep", "Event step")):
        t = tick[name]
        rows.append((f"{label} (bench_tick)", wall(t), fmt(t["cpu"]), "", "", ""))
    t = tick["BM_RecordingTick"]
    rows.append(("Recording tick without the exchange (bench_tick)", wall(t),
                 fmt(t["cpu"]), "", "< 5 µs", "yes" if t["wall"] < 5e3 else "NO"))

    w, p = report["BM_WriteReport"], report["BM_StandardToolsPipeline"]
    children = p.get("children_cpu_ms")
    pipe_cpu = f"{children:.0f} ms CPU (children)" if children is not None else ""
    met = w["wall"] <= p["wall"] and (children is None or w["cpu"] <= children * 1e6)
    rows.append(("Report of a 24-h flight, whole step (bench_report)", wall(w),
                 fmt(w["cpu"]), f"gzip \\| openssl {wall(p)} wall, {pipe_cpu}",
                 "no slower than the pipeline", "yes" if met else "NO"))
    j = report["BM_ToJson"]
    rows.append(("JSON text of that record (bench_report)", wall(j), fmt(j["cpu"]), "",
                 "", ""))

    journal_path = out / "bench_journal.json"
    if journal_path.exists():
        journal = medians(journal_path)
        s = journal.get("BM_JournalCountedSecond")
        if s:
            rows.append(("Flight journal, one counted second with its fsync (bench_journal)",
                         wall(s), fmt(s["cpu"]), "", "", ""))
        t = journal.get("BM_JournalTickWithoutNews")
        if t:
            rows.append(("Flight journal, a tick with nothing new (bench_journal)", wall(t),
                         fmt(t["cpu"]), "", "", ""))

    log = (out / "flight_memory.log").read_text()
    for label in ("2 h on the ground", "24 h of flight", "after writing the report"):
        m = re.search(r"^\| " + re.escape(label) + r" \|.*\| ([\d.]+) \| ([\d.]+) \|$", log,
                      re.M)
        if m:
            rows.append((f"Recorder core, {label} (flight_memory)", "", "",
                         f"VmRSS {m.group(1)} MiB, VmHWM {m.group(2)} MiB", "", ""))

    print("| Figure | Median wall | Median CPU | Against / value | Target | Met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
