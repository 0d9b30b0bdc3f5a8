#!/usr/bin/env python3
"""Compares two decoded flight reports (JSON) of the same scenario flown by
two programs, for instance the Windows program under Wine and the Linux one,
and says exactly which keys differ.

    compare-reports.py [--ignore-metar] EXPECTED.json ACTUAL.json

Every key is compared exactly, except:
  - "TS" anywhere: the host clock when the tick ran (ignored);
  - the METAR texts (take_off/landing Metar[*].RawText) with --ignore-metar
    (ignored);
  - the values sampled while the aircraft moves, which depend on where the
    recorder's 180 ms ticks and host-clock seconds fall in the scenario: the
    lift-off, 50 ft and touch-down samples, and the speed, heading and fuel
    of the take-off and landing blocks (taken at lift-off and touch-down;
    an emulator that moves them smoothly, as X-Plane does, gives a value a
    knot or a pound apart a tick later), within the tolerances below, each
    track sample within them or between the expected report's samples just
    before and after it (2 s either side), and the number of track samples
    within 2.

Prints one line per difference: "ignored", "sampled" (within its tolerance)
or "DIFFERS", then a summary. Exit status 0 when nothing DIFFERS, 1 when
something does, 2 for unreadable input.
"""
import json
import sys

# Largest difference accepted for a value sampled in motion: about one
# second of the circuit's fastest change (climb about 1000 ft/min, 100 kt).
SAMPLED = {
    "Lat": 0.001,
    "Lon": 0.001,
    "AltMSL": 25,
    "Altimeter": 25,
    "ias": 5,
    "baro": 0,
    "RadioAlt": 25,
    "Vario": 150,
    "IAS": 5,
    "HDG": 2,
    "Fuel": 1,
}
SAMPLE_BLOCKS = ("lift_off", "fifty", "touch_down", "tracks", "take_off", "landing")
TRACK_COUNT_SLACK = 2


EXPECTED_TRACKS = []


def track_envelope(path, key):
    """The range of a track value over the expected report's samples just
    before and after this one (2 s either side): a program whose host-clock
    seconds fall up to a second apart in the scenario samples the same flight
    anywhere in it."""
    if not path.startswith("tracks["):
        return None, None
    i = int(path[len("tracks["):path.index("]")])
    values = [t[key] for t in EXPECTED_TRACKS[max(i - 1, 0):i + 2]
              if isinstance(t, dict) and isinstance(t.get(key), (int, float))]
    if not values:
        return None, None
    return min(values), max(values)


def walk(expected, actual, path, ignore_metar, out):
    top = path.split(".")[0].split("[")[0]
    key = path.rsplit(".", 1)[-1] if "." in path else path
    if key == "TS":
        if expected != actual:
            out.append(("ignored", path, expected, actual, "host clock"))
        return
    if ignore_metar and key == "RawText" and ".Metar[" in path:
        if expected != actual:
            out.append(("ignored", path, expected, actual, "METAR text"))
        return
    if isinstance(expected, dict) and isinstance(actual, dict):
        for k in expected:
            sub = f"{path}.{k}" if path else k
            if k not in actual:
                out.append(("DIFFERS", sub, expected[k], "(missing)", "key missing"))
            else:
                walk(expected[k], actual[k], sub, ignore_metar, out)
        for k in actual:
            if k not in expected:
                sub = f"{path}.{k}" if path else k
                out.append(("DIFFERS", sub, "(missing)", actual[k], "unexpected key"))
        return
    if isinstance(expected, list) and isinstance(actual, list):
        if len(expected) != len(actual):
            if path == "tracks" and abs(len(expected) - len(actual)) <= TRACK_COUNT_SLACK:
                out.append(("sampled", path + ".length", len(expected), len(actual),
                            f"within {TRACK_COUNT_SLACK}"))
            else:
                out.append(("DIFFERS", path + ".length", len(expected), len(actual), "length"))
        for i, (e, a) in enumerate(zip(expected, actual)):
            walk(e, a, f"{path}[{i}]", ignore_metar, out)
        return
    if expected == actual and type(expected) is type(actual):
        return
    numbers = (int, float)
    if (top in SAMPLE_BLOCKS and key in SAMPLED and isinstance(expected, numbers)
            and isinstance(actual, numbers) and not isinstance(expected, bool)):
        if abs(expected - actual) <= SAMPLED[key]:
            out.append(("sampled", path, expected, actual, f"within {SAMPLED[key]}"))
            return
        low, high = track_envelope(path, key)
        if low is not None and low - SAMPLED[key] <= actual <= high + SAMPLED[key]:
            out.append(("sampled", path, expected, actual,
                        f"between the neighbouring samples {low} and {high}"))
            return
    out.append(("DIFFERS", path, expected, actual, "value"))


def main(argv):
    args = [a for a in argv[1:] if a != "--ignore-metar"]
    ignore_metar = "--ignore-metar" in argv[1:]
    if len(args) != 2:
        print("usage: compare-reports.py [--ignore-metar] EXPECTED.json ACTUAL.json", file=sys.stderr)
        return 2
    try:
        with open(args[0], encoding="utf-8") as f:
            expected = json.load(f)
        with open(args[1], encoding="utf-8") as f:
            actual = json.load(f)
    except (OSError, ValueError) as error:
        print(f"compare-reports: {error}", file=sys.stderr)
        return 2
    if isinstance(expected, dict) and isinstance(expected.get("tracks"), list):
        EXPECTED_TRACKS.extend(expected["tracks"])
    out = []
    walk(expected, actual, "", ignore_metar, out)
    for kind, path, e, a, why in out:
        print(f"{kind:8} {path}: {json.dumps(e, ensure_ascii=False)} vs "
              f"{json.dumps(a, ensure_ascii=False)} ({why})")
    counts = {k: sum(1 for o in out if o[0] == k) for k in ("ignored", "sampled", "DIFFERS")}
    print(f"compare-reports: {counts['DIFFERS']} keys differ, {counts['sampled']} sampled "
          f"values within tolerance, {counts['ignored']} ignored (host clock, METAR)")
    return 1 if counts["DIFFERS"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
