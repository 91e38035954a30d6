#!/usr/bin/env python3
"""Files a generated inbound directory with KOB_tic, with the floor (only the
system calls the job needs) and with the shell loop a sysop would write, in
turns, and prints a table of the figures and of the targets.

Every run is checked: each good ticket's file must end up filed and the
ticket gone, each ticket without its file must be set aside as ".bad".
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
PROFILE_DIR = os.path.join(BUILD, "profile")
KOB_TIC = os.path.join(BUILD, "KOB_tic")
CHECK = os.path.join(BUILD, "KOB_tic-check")
# The run as every packaged example makes it: traced, one line per ticket.
TRACED = "KOB_tic-check --run"
# The traced run repeats the check's findings about the setup, binkd's
# configuration among them: the machine's is not the benchmark's.
os.environ["KOB_TIC_CHECK_BINKD_CFG"] = "/nonexistent/binkd.cfg"
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
MEASURE = os.path.join(BUILD, "bench", "bench_measure")
SYSOP = os.path.join(ROOT, "bench", "sysop.sh")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DKOB_TIC_BENCH=ON",
                    "-DKOB_TIC_CONFIG_DIR=" + PROFILE_DIR],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2)],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(PROFILE_DIR, exist_ok=True)


# Another version of the program, by its git revision, for --against: built
# from that revision's tree as KOB_tic is, reading the same profile; and its
# traced run, KOB_tic-check --run of that revision.
AGAINST = {}
AGAINST_TRACED = {}


def build_against(revision):
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", revision + "^{commit}"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    source = os.path.join(BUILD, "against", commit, "source")
    binary = os.path.join(BUILD, "against", commit, "build")
    if not os.path.isdir(source):
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise RuntimeError("git archive %s failed" % commit)
    subprocess.run(["cmake", "-S", source, "-B", binary, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DKOB_TIC_CONFIG_DIR=" + PROFILE_DIR],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", binary, "-j", str(os.cpu_count() or 2), "--target",
                    "KOB_tic", "KOB_tic-check", "KOB_tic-trace"],
                   check=True, stdout=subprocess.DEVNULL)
    AGAINST["KOB_tic at " + commit] = os.path.join(binary, "KOB_tic")
    AGAINST_TRACED[TRACED + " at " + commit] = os.path.join(binary, "KOB_tic-check")
    return "KOB_tic at " + commit, TRACED + " at " + commit


# ------------------------------------------------------------------ layout

def delivered(name, other_case):
    """The name a data file (or its older copy) has on disk: with
    --other-case in lower case, where its ticket says upper case."""
    return name.lower() if other_case else name


def lay(root, n, size, areas, missing_share, older_share, seed, other_case=False):
    """Writes root/in and root/out; returns the expected outcome."""
    rng = random.Random(seed)
    inbound, out = os.path.join(root, "in"), os.path.join(root, "out")
    os.makedirs(inbound)
    os.makedirs(out)
    for a in range(0, areas, 2):  # half of the areas exist already
        os.mkdir(os.path.join(out, "FIDO_AREA%03d" % a))
    filler = bytes(range(256)) * (size // 256 + 1)
    # The Size and Crc lines are the file's own, as a hub writes them.
    crcs = [zlib.crc32(filler[i:i + size]) for i in range(256)]
    expected = []
    for i in range(n):
        area = rng.randrange(areas)
        name = "F%07d.ZIP" % i
        lines = [
            "Created by KOBbench 1.0",
            "Area FIDO.AREA%03d" % area,
            "Areadesc Benchmark area number %d" % area,
            "Origin 2:5020/%d" % rng.randrange(1, 9999),
            "From 2:5020/%d" % rng.randrange(1, 9999),
            "To 2:5020/1",
            "File " + name,
            "Desc " + "d" * rng.randrange(30, 150),
            "Size %d" % size,
            "Crc %08X" % crcs[i % 256],
            "Path 2:5020/1 %d Mon Dec 21 12:00:00 2026 UTC" % rng.getrandbits(31),
            "Seenby 2:5020/1",
        ]
        with open(os.path.join(inbound, "t%07d.tic" % i), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        present = rng.random() >= missing_share
        if present:
            with open(os.path.join(inbound, delivered(name, other_case)), "wb") as f:
                f.write(filler[i % 256:i % 256 + size])
            older = area % 2 == 0 and rng.random() < older_share
            if older:
                with open(os.path.join(out, "FIDO_AREA%03d" % area,
                                       delivered(name, other_case)), "wb") as f:
                    f.write(b"older copy")
            # A new file gets the ticket's spelling; an older copy keeps its own.
            name = (delivered(name, other_case) if older else name,
                    delivered(name, other_case))
        else:
            name = (name, name)
        expected.append((i, area, name, present))
    return expected


def verify(root, expected, size):
    inbound, out = os.path.join(root, "in"), os.path.join(root, "out")
    left = set(os.listdir(inbound))
    for i, area, (filed_name, delivered_name), present in expected:
        ticket = "t%07d" % i
        if present:
            filed = os.path.join(out, "FIDO_AREA%03d" % area, filed_name)
            if ticket + ".tic" in left or delivered_name in left or \
                    os.path.getsize(filed) != size:
                return "ticket %s not filed" % ticket
        elif ticket + ".bad" not in left:
            return "ticket %s not set aside" % ticket
    return None


# ------------------------------------------------------------------ running

def command(contender, root):
    inbound, out = os.path.join(root, "in") + "/", os.path.join(root, "out") + "/"
    if contender in ("KOB_tic", "KOB_tic other case", TRACED) or contender in LAYOUTS or \
            contender in AGAINST or contender in AGAINST_TRACED:
        with open(os.path.join(PROFILE_DIR, "KOB_tic.ini"), "w") as f:
            f.write("[paths]\ninput=%s\noutput=%s\n" % (inbound, out))
        if contender == TRACED:
            return [CHECK, "--run"]
        if contender in AGAINST_TRACED:
            return [AGAINST_TRACED[contender], "--run"]
        return [AGAINST.get(contender, KOB_TIC)]
    if contender == "floor":
        return [FLOOR, inbound, out]
    if contender == "floor + lease":
        return [FLOOR, "--lease", inbound, out]
    return ["/bin/sh", SYSOP, inbound, out]


# The packaged service unit's mount layout, as systemd makes it from the
# unit: the rest read-only and one writable mount holding both the inbound
# and the file echo ("packaged"); and, to compare, one mount for each
# ("split"), where every move is a copy. The paths that are writable mounts.
LAYOUTS = {"packaged": [""], "split": ["in", "out"]}


def in_layout(contender, root):
    """The command that runs the next one in the contender's mounts, or []."""
    if contender not in LAYOUTS:
        return []
    mounts = ['mount --bind "$1" "$1"', 'mount -o remount,bind,ro "$1"']
    for part in LAYOUTS[contender]:
        path = '"$2/%s"' % part
        mounts += ["mount --bind %s %s" % (path, path), "mount -o remount,bind,rw %s" % path]
    return ["unshare", "-m", "sh", "-c", " && ".join(mounts) + ' && shift 2 && exec "$@"',
            "layout", os.path.dirname(root), root]


def timed(cmd, stdout=subprocess.PIPE, layout=()):
    """Wall seconds, CPU seconds, peak resident KiB, stdout."""
    with tempfile.NamedTemporaryFile("r") as result:
        p = subprocess.run(list(layout) + [MEASURE, result.name] + cmd, stdout=stdout)
        # The traced run ends 3 where a line of its own is marked "!"; the
        # run itself is timed all the same.
        traced = os.path.basename(cmd[0]).startswith("KOB_tic-check")
        if p.returncode != 0 and not (traced and p.returncode == 3):
            raise RuntimeError("%s exited with %d" % (cmd[0], p.returncode))
        wall, cpu, rss = result.read().split()
    return float(wall), float(cpu), int(rss), p.stdout


def syscalls(cmd):
    with tempfile.NamedTemporaryFile("r") as log:
        subprocess.run(["strace", "-f", "-c", "-o", log.name] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in log.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    raise RuntimeError("strace printed no total")


def copy_tree(template, root):
    # Written back before the run, so that no contender pays for the copy.
    subprocess.run(["cp", "-a", template, root], check=True)
    subprocess.run(["sync"], check=True)


def bench_size(work, n, contenders, runs, args, seed):
    template = os.path.join(work, "template-%d" % n)
    expected = lay(template, n, args.size, args.areas, args.missing, args.older, seed)
    templates = {c: (template, expected) for c in contenders}
    if "KOB_tic other case" in contenders:
        other = os.path.join(work, "template-other-case-%d" % n)
        templates["KOB_tic other case"] = (other, lay(
            other, n, args.size, args.areas, args.missing, args.older, seed, True))
    empty = os.path.join(work, "empty")
    results = {c: {"wall": [], "cpu": [], "rss": []} for c in contenders}
    for c in contenders:
        # The names a run may list to find one in another case.
        results[c]["names"] = sum(len(d) + len(f) for _, d, f in os.walk(templates[c][0]))
    for _ in range(runs):
        for c in contenders:
            root = os.path.join(work, "run")
            copy_tree(templates[c][0], root)
            wall, cpu, rss, out = timed(command(c, root), layout=in_layout(c, root))
            printed_ok = out.rstrip().endswith(b'KOB_tic printed "ok"') \
                if c == TRACED or c in AGAINST_TRACED \
                else out.strip() == b"ok"
            problem = verify(root, templates[c][1], args.size) or (
                None if printed_ok else "printed %r" % out[-200:])
            if problem:
                raise RuntimeError("%s at N=%d: %s" % (c, n, problem))
            results[c]["wall"].append(wall)
            results[c]["cpu"].append(cpu)
            results[c]["rss"].append(rss)
            shutil.rmtree(root)
    for c in contenders:
        if args.strace and c not in LAYOUTS and (c != "sysop" or n <= 1000):
            os.makedirs(os.path.join(empty, "in"), exist_ok=True)
            os.makedirs(os.path.join(empty, "out"), exist_ok=True)
            base = syscalls(command(c, empty))
            root = os.path.join(work, "run")
            copy_tree(templates[c][0], root)
            results[c]["call_total"] = syscalls(command(c, root)) - base
            results[c]["calls"] = results[c]["call_total"] / n
            shutil.rmtree(root)
    for t, _ in set((t, id(e)) for t, e in templates.values()):
        shutil.rmtree(t)
    return results


def long_line(work, megabytes, runs):
    """A ticket whose facts follow one huge line, read by KOB_tic and by cat.

    Reading alone: the ticket's file is missing, so the ticket is read and
    set aside by a rename. Filing: the file is there, so the ticket is also
    deleted, and the kernel frees its page cache; that is set against cat
    followed by rm."""
    template = os.path.join(work, "long")
    os.makedirs(os.path.join(template, "in"))
    os.makedirs(os.path.join(template, "out"))
    ticket = os.path.join(template, "in", "long.tic")
    with open(ticket, "wb") as f:
        f.write(b"Desc ")
        chunk = b"x" * (1 << 20)
        for _ in range(megabytes):
            f.write(chunk)
        f.write(b"\r\nArea LONG\r\nFile L.ZIP\r\n")
    data = os.path.join(template, "in", "L.ZIP")
    times = {"read": [], "cat": [], "file": [], "cat+rm": []}
    rss = 0
    for _ in range(runs):
        for filing in (False, True):
            if filing:
                with open(data, "wb") as f:
                    f.write(b"data")
            elif os.path.exists(data):
                os.remove(data)
            root = os.path.join(work, "run")
            copy_tree(template, root)
            copied = os.path.join(root, "in", "long.tic")
            if filing:
                times["cat+rm"].append(timed(["sh", "-c", 'cat "$0" >/dev/null && rm "$0"', copied],
                                             stdout=subprocess.DEVNULL)[0])
                shutil.rmtree(root)
                copy_tree(template, root)
            else:
                times["cat"].append(timed(["cat", copied], stdout=subprocess.DEVNULL)[0])
            wall, _, peak, _ = timed(command("KOB_tic", root))
            done = os.path.join(root, "out", "LONG", "L.ZIP") if filing else \
                os.path.join(root, "in", "long.bad")
            if not os.path.exists(done):
                raise RuntimeError("the long ticket was not handled")
            times["file" if filing else "read"].append(wall)
            rss = max(rss, peak)
            shutil.rmtree(root)
    shutil.rmtree(template)
    return {k: statistics.median(v) for k, v in times.items()}, rss


# ------------------------------------------------------------------ report

def paired(results, c, other):
    """The median of c's time over other's, run by run: the contenders run in
    turns, so each pair shares the machine's state of that moment, which the
    ratio of the two medians does not."""
    return statistics.median(a / b for a, b in zip(results[c]["wall"], results[other]["wall"]))


def spread(values):
    return (max(values) - min(values)) / statistics.median(values) * 100 if values else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--places", default="disk,shm",
                        help="disk: the build tree's file system; shm: /dev/shm")
    parser.add_argument("--size", type=int, default=4096, help="bytes per data file")
    parser.add_argument("--areas", type=int, default=50)
    parser.add_argument("--missing", type=float, default=0.02)
    parser.add_argument("--older", type=float, default=0.1,
                        help="share of files with an older copy to replace")
    parser.add_argument("--sysop-max", type=int, default=10000,
                        help="largest N the shell loop is run at")
    parser.add_argument("--long-mib", type=int, default=100)
    parser.add_argument("--no-strace", dest="strace", action="store_false")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--layouts", default="",
                        help="also KOB_tic in these mount layouts (as root): packaged, split")
    parser.add_argument("--other-case", action="store_true",
                        help="also KOB_tic on an inbound whose every data file "
                             "(and older copy) is in lower case, its ticket's in upper")
    parser.add_argument("--against", default="",
                        help="also KOB_tic as built from these git revisions, in turns with "
                             "the others (comma-separated)")
    parser.add_argument("--no-long-line", dest="long_line", action="store_false")
    parser.add_argument("--smoke", action="store_true",
                        help="one quick run of everything at N=500")
    args = parser.parse_args()
    if args.smoke:
        args.sizes, args.runs, args.places, args.long_mib = "500", 1, "disk", 8

    layouts = [name for name in args.layouts.split(",") if name]
    if any(name not in LAYOUTS for name in layouts):
        parser.error("--layouts takes %s" % ", ".join(LAYOUTS))
    build()
    built = [build_against(revision) for revision in args.against.split(",") if revision]
    against = [run for run, _ in built]
    against_traced = [traced for _, traced in built]
    sizes = [int(s) for s in args.sizes.split(",")]
    rows, per_ticket = [], {}
    for place in args.places.split(","):
        base = os.path.join(BUILD, "work") if place == "disk" else "/dev/shm"
        os.makedirs(base, exist_ok=True)
        work = tempfile.mkdtemp(prefix="KOB_tic-bench-", dir=base)
        try:
            for n in sizes:
                contenders = ["KOB_tic", TRACED, "floor", "floor + lease"] + (
                    ["sysop"] if n <= args.sysop_max else []) + (
                    ["KOB_tic other case"] if args.other_case else [])
                contenders += layouts + against + against_traced
                results = bench_size(work, n, contenders, args.runs, args, args.seed)
                for c in contenders:
                    r = results[c]
                    wall = statistics.median(r["wall"])
                    r["over_floor"] = paired(results, c, "floor")
                    r["over_floor_lease"] = paired(results, c, "floor + lease")
                    if c in LAYOUTS or c in ("KOB_tic other case", TRACED) or c in AGAINST or \
                            c in AGAINST_TRACED:
                        r["over_kob_tic"] = paired(results, c, "KOB_tic")
                    per_ticket[(place, n, c)] = (wall / n, r)
                    rows.append("| %s | %d | %s | %.3f ±%.0f%% | %.3f | %.0f | %s | %d | %.2f |" % (
                        place, n, c, wall, spread(r["wall"]), statistics.median(r["cpu"]),
                        n / wall, "%.2f" % r["calls"] if "calls" in r else "-",
                        max(r["rss"]), r["over_floor"]))
                print(rows[-1].split("|")[1:3], "done", file=sys.stderr)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    print("| place | N | contender | wall s (median ±spread) | CPU s | tickets/s "
          "| syscalls/ticket | peak RSS KiB | × floor (median of the runs' ratios) |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))

    if args.long_line:
        work = tempfile.mkdtemp(prefix="KOB_tic-bench-", dir=os.path.join(BUILD, "work"))
        try:
            long, rss = long_line(work, args.long_mib, args.runs)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("\nA ticket with a %d MiB line before its facts (medians): read and set aside "
              "%.3f s, cat %.3f s (× %.2f); read, filed and deleted %.3f s, cat and rm %.3f s "
              "(× %.2f); peak RSS %d KiB" % (
                  args.long_mib, long["read"], long["cat"], long["read"] / long["cat"],
                  long["file"], long["cat+rm"], long["file"] / long["cat+rm"], rss))

    # The targets hold for the full sizes; a smoke run's small N carries the
    # per-run calls and start-up on few tickets, so it prints the figures only.
    def target(text):
        return "" if args.smoke else " (target %s)" % text

    print("\nFigures (a smoke run: no targets at N=500):" if args.smoke else "\nTargets:")
    small, large = min(sizes), max(sizes)
    for place in args.places.split(","):
        for n in sizes:
            if n >= 10000:
                ratio = per_ticket[(place, n, "KOB_tic")][1]["over_floor"]
                of_medians = per_ticket[(place, n, "KOB_tic")][0] / per_ticket[(place, n, "floor")][0]
                print("  %s N=%d: time KOB_tic / floor = %.3f%s, the median of %d runs' ratios; "
                      "the ratio of the medians %.3f" % (place, n, ratio, target("<= 1.10"),
                                                         args.runs, of_medians))
                print("  %s N=%d: time floor + lease / floor = %.3f, KOB_tic / floor + lease = %.3f"
                      % (place, n, per_ticket[(place, n, "floor + lease")][1]["over_floor"],
                         per_ticket[(place, n, "KOB_tic")][1]["over_floor_lease"]))
            ours_calls = per_ticket[(place, n, "KOB_tic")][1].get("calls")
            floor_calls = per_ticket[(place, n, "floor")][1].get("calls")
            if ours_calls is not None:
                print("  %s N=%d: syscalls/ticket %.2f vs floor %.2f%s"
                      % (place, n, ours_calls, floor_calls, target("<= floor + 1")))
            print("  %s N=%d: time %s / KOB_tic = %.3f%s, peak RSS %d KiB" % (
                place, n, TRACED, per_ticket[(place, n, TRACED)][1]["over_kob_tic"],
                # The record alone was held to 1.10; comparing each ticket's
                # Size and Crc reads the ticket again and the filed file.
                target("<= 1.10 for the record, before Size and Crc") if n >= 10000 else "",
                max(per_ticket[(place, n, TRACED)][1]["rss"])))
            for layout in layouts:
                ratio = per_ticket[(place, n, layout)][1]["over_kob_tic"]
                print("  %s N=%d: time in the %s layout / KOB_tic = %.3f%s" % (
                    place, n, layout, ratio, target("<= 1.10") if layout == "packaged" else ""))
            for c in against_traced:
                print("  %s N=%d: time %s / %s = %.3f" % (
                    place, n, TRACED, c, paired({x: per_ticket[(place, n, x)][1] for x in (TRACED, c)}, TRACED, c)))
            for c in against:
                if n >= 10000:
                    print("  %s N=%d: time %s / floor = %.3f, / KOB_tic = %.3f" % (
                        place, n, c, per_ticket[(place, n, c)][1]["over_floor"],
                        per_ticket[(place, n, c)][1]["over_kob_tic"]))
            if (place, n, "sysop") in per_ticket:
                print("  %s N=%d: the shell loop is %.0f times slower than KOB_tic" % (
                    place, n, per_ticket[(place, n, "sysop")][0] / per_ticket[(place, n, "KOB_tic")][0]))
            if args.other_case:
                ratio = per_ticket[(place, n, "KOB_tic other case")][1]["over_kob_tic"]
                print("  %s N=%d: time with every file in another case / exact case = %.3f%s"
                      % (place, n, ratio, target("<= 1.5")))
        if large > small and "calls" in per_ticket[(place, large, "KOB_tic")][1]:
            # Calls = per run + per ticket × N: the two sizes give both parts.
            parts = {}
            for c in ("KOB_tic", "floor"):
                at_small = per_ticket[(place, small, c)][1]["call_total"]
                at_large = per_ticket[(place, large, c)][1]["call_total"]
                each = (at_large - at_small) / (large - small)
                parts[c] = (each, at_small - each * small)
            print("  %s: syscalls per ticket %.3f vs floor %.3f%s, "
                  "and %.0f more than the floor per run" % (
                      place, parts["KOB_tic"][0], parts["floor"][0], target("<= floor + 1"),
                      parts["KOB_tic"][1] - parts["floor"][1]))
        # Memory is flat in the tickets but for the listings read to find a
        # name in another case: a few bytes for each name they hold.
        def rss_growth(contender):
            at_large, at_small = (per_ticket[(place, n, contender)][1] for n in (large, small))
            kib = max(at_large["rss"]) - max(at_small["rss"])
            names = at_large["names"] - at_small["names"]
            return kib, names, kib * 100000 / names

        if large > small:
            growth = per_ticket[(place, large, "KOB_tic")][0] / per_ticket[(place, small, "KOB_tic")][0]
            kib, names, per_100k = rss_growth("KOB_tic")
            print("  %s: time per ticket N=%d / N=%d = %.2f%s; peak RSS grows by %d KiB%s, "
                  "%.0f KiB per 100,000 names in the directories" % (
                      place, large, small, growth, target("<= 1.2"), kib,
                      target("<= 256 + 8 bytes a name, %d KiB" % (256 + names * 8 // 1024)),
                      per_100k))
        if large > small and args.other_case:
            kib, names, per_100k = rss_growth("KOB_tic other case")
            print("  %s: every file in another case: peak RSS grows by %d KiB from N=%d to "
                  "N=%d%s, %.0f KiB per 100,000 names in the directories" % (
                      place, kib, small, large,
                      target("<= 256 + 8 bytes a name, %d KiB" % (256 + names * 8 // 1024)),
                      per_100k))
    if args.long_line:
        print("  long line: peak RSS %d KiB%s, reading time × cat %.2f%s"
              % (rss, target("< 4096"), long["read"] / long["cat"], target("<= 1.5")))


if __name__ == "__main__":
    main()
