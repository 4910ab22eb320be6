#!/usr/bin/env python3
"""Runs every end-to-end benchmark next to its reference tool in the same run
and prints one table: case, our median, the reference's median, the ratio,
our peak memory. Each case runs several rounds, ours and the reference's
alternating, so load on the machine hits both alike.

Usage: bench/run_all.py --exe build/bench/bin/dorvane [--rounds 3] [--rows N]
                        [--work DIR] [--only NAME,...]
The PostgreSQL case needs the private server (DORVANE_TEST_PG_* from
tests/servers/start.sh); without it the case is skipped.
"""
import argparse
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROWS_DEFAULT = 1_000_000


def run_timed(argv, env=None, stdout=None, cwd=None):
    """Wall seconds and peak resident kilobytes of one child."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.PIPE, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if stdout:
        out.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{argv[0]} exited {code}: {err.strip()[:500]}")
    return elapsed, usage.ru_maxrss


class Home:
    """A private data folder with the settings a benchmark needs."""

    def __init__(self, root, max_rows):
        self.config = os.path.join(root, "config")
        os.makedirs(os.path.join(self.config, "Dorvane"), exist_ok=True)
        with open(os.path.join(self.config, "Dorvane", "settings.json"), "w") as f:
            json.dump({"MaxRows": max_rows, "CommandTimeoutSeconds": 0, "LegacyImportDone": True,
                       "WindowWidth": 1280, "WindowHeight": 800}, f)

    def env(self, platform="offscreen", extra=None):
        e = dict(os.environ)
        e["XDG_CONFIG_HOME"] = self.config
        e["XDG_DATA_HOME"] = self.config
        e["QT_QPA_PLATFORM"] = platform
        e.update(extra or {})
        return e


def make_sqlite(path, rows):
    if os.path.exists(path):
        return
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE t(id INTEGER, qty INTEGER, price REAL, ratio REAL, name TEXT, code TEXT, flag INTEGER, note TEXT);"
        f"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {rows}) "
        "INSERT INTO t SELECT i, i % 1000, i * 0.25, (i % 97) / 7.0, 'name ' || i, printf('C%06d', i % 50000), "
        "i % 2, CASE WHEN i % 10 = 0 THEN NULL ELSE 'note, \"q\" ' || (i % 100) END FROM c;")
    db.commit()
    db.close()


def make_csv(path, rows):
    """About 85 bytes per row: 1,000,000 rows make an 85 MB file."""
    if os.path.exists(path):
        return
    with open(path, "w", newline="") as f:
        f.write("id,name,amount,code,city,flag,note,stamp\r\n")
        for i in range(1, rows + 1):
            f.write(f'{i},name {i},{i * 0.25:.2f},C{i % 50000:06d},City {i % 997},{i % 2},'
                    f'"note, ""q"" {i % 100}",2024-01-{1 + i % 28:02d} 10:{i % 60:02d}:00\r\n')


def make_postgresql(psql, args, env, rows):
    """The same 8 columns as the SQLite table, in the private server."""
    sql = ("CREATE TABLE IF NOT EXISTS bench_rows AS SELECT i::bigint AS id, (i % 1000)::bigint AS qty, "
           "(i * 0.25)::float8 AS price, ((i % 97) / 7.0)::float8 AS ratio, 'name ' || i AS name, "
           "'C' || lpad((i % 50000)::text, 6, '0') AS code, (i % 2)::bigint AS flag, "
           "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note, \"q\" ' || (i % 100) END AS note "
           f"FROM generate_series(1, {rows}) i")
    count = subprocess.run([psql] + args + ["-t", "-A", "-c", sql, "-c", "SELECT count(*) FROM bench_rows"],
                           env=env, capture_output=True, text=True, check=True).stdout.split()
    if not count or int(count[-1]) != rows:
        subprocess.run([psql] + args + ["-c", "DROP TABLE bench_rows"], env=env, capture_output=True, check=True)
        make_postgresql(psql, args, env, rows)


def median(values):
    return statistics.median(values) if values else float("nan")


class Case:
    """One row of the table. target is the goal as printed; met(figures)
    says whether a round's medians reach it."""

    def __init__(self, name, target, ours, reference, note="", memory_divisor=None, met=None):
        self.name, self.target, self.ours, self.reference = name, target, ours, reference
        self.note, self.memory_divisor, self.met = note, memory_divisor, met


def ratio_goal(limit, peak_mb=None, below_reference_peak=False):
    def met(f):
        ok = f["ratio"] <= limit
        if peak_mb is not None:
            ok = ok and f["peak_mb"] <= peak_mb
        if below_reference_peak:
            ok = ok and f["peak_mb"] < f["ref_peak_mb"]
        return ok
    return met


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rows", type=int, default=ROWS_DEFAULT)
    ap.add_argument("--work")
    ap.add_argument("--only")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    work = args.work or os.path.join(tempfile.gettempdir(), "dorvane-bench")
    os.makedirs(work, exist_ok=True)
    rows = args.rows
    home = Home(os.path.join(work, "home"), max_rows=rows * 2)

    db = os.path.join(work, f"rows{rows}.db")
    csv = os.path.join(work, f"rows{rows}.csv")
    sample = os.path.join(work, "sample.db")
    print(f"data in {work}: generating what is missing ...", flush=True)
    make_sqlite(db, rows)
    make_csv(csv, rows)
    make_sqlite(sample, 100)
    out = lambda name: os.path.join(work, name)

    cases = []
    select_all = "select * from t"
    cases.append(Case(
        "sqlite-csv", "<= 0.75, 200 MB",
        lambda: run_timed([exe, db, "--sql", select_all, "--export-to", out("ours.csv")], env=home.env()),
        lambda: run_timed(["sqlite3", "-csv", "-header", db, select_all], stdout=out("ref.csv")),
        f"{rows} x 8 SQLite rows to CSV, scripted run vs sqlite3 -csv", met=ratio_goal(0.75, peak_mb=200)))

    pg = {k: os.environ.get(f"DORVANE_TEST_PG_{k}") for k in ("PORT", "USER", "PASSWORD")}
    pg_bench = os.path.join(os.path.dirname(exe), "..", "bench", "dorvane_pg_fetch_bench")
    psql = shutil.which("psql") or "/usr/lib/postgresql/15/bin/psql"
    if all(pg.values()) and os.path.exists(pg_bench) and os.path.exists(psql):
        pg_env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
        pg_env["PGPASSWORD"] = pg["PASSWORD"]
        pg_args = ["-X", "-q", "-h", "127.0.0.1", "-p", pg["PORT"], "-U", pg["USER"], "-d", "postgres"]
        make_postgresql(psql, pg_args, pg_env, rows)
        pg_select = "select * from bench_rows"
        cases.append(Case(
            "postgresql-csv", "<= 0.75, < psql",
            lambda: run_timed([pg_bench, "--export", out("ours-pg.csv"), "--sql", pg_select]),
            lambda: run_timed([psql, "--csv"] + pg_args + ["-c", pg_select, "-o", out("ref-pg.csv")], env=pg_env),
            f"{rows} x 8 PostgreSQL rows to CSV, our client and CSV export vs psql --csv",
            met=ratio_goal(0.75, below_reference_peak=True)))

    name = os.path.splitext(os.path.basename(csv))[0]
    cases.append(Case(
        "csv-file-table", "<= 0.7",
        lambda: run_timed([exe, csv, "--sql", f"select count(*) from \"{name}\"", "--export-to", out("count.csv")],
                          env=home.env()),
        lambda: run_timed(["sqlite3", ":memory:", f".import --csv {csv} {name}", f"select count(*) from \"{name}\""]),
        f"{os.path.getsize(csv) / 1e6:.0f} MB CSV queried as a table vs sqlite3 .import", met=ratio_goal(0.7)))

    cases.append(Case(
        "xlsx-export", "<= 2.0",
        lambda: run_timed([exe, db, "--sql", select_all, "--export-to", out("ours.xlsx")], env=home.env()),
        lambda: run_timed([exe, db, "--sql", select_all, "--export-to", out("ours2.csv")], env=home.env()),
        f"{rows} rows to XLSX vs the same run to CSV", met=ratio_goal(2.0)))

    if shutil.which("Xvfb") and shutil.which("sqlitebrowser") and shutil.which("xdotool"):
        cases.append(Case("cold-start", "<= 0.5", None, None,
                          "main window shown on a sample database and closed vs sqlitebrowser until mapped",
                          met=ratio_goal(0.5)))
        cases[-1].startup = True

    cases.append(Case(
        "result-memory", "<= 16 B",
        lambda: run_timed([exe, db, "--sql", select_all], env=home.env()),
        lambda: run_timed([exe, db, "--sql", "select * from t limit 1"], env=home.env()),
        f"bytes per cell of a loaded {rows} x 8 result: (median peak RSS of the full run - median of a "
        "1-row run) / cells; an upper bound, as the full run's peak also holds its load-time buffers",
        memory_divisor=rows * 8, met=lambda f: f["per_cell"] <= 16))

    # The UI thread while the result loads, measured inside its own program
    # (bench/ui_stall_bench.cpp): per run it prints "max rows N, run R: ...
    # first rows painted after M ms ... longest UI gap G ms". Two rows of the
    # table: the longest gap of all its runs, and Run -> rows painted with
    # every row read. Left out until that program is built.
    stall_bench = os.path.join(os.path.dirname(exe), "..", "bench", "dorvane_ui_stall_bench")
    if os.path.exists(stall_bench):
        cases.append(Case("ui-stall", "<= 50 ms", None, None,
                          "longest UI-thread gap while the result loads, default row limit and all rows "
                          "(own program)", met=lambda f: f["stall_ms"] <= 50))
        cases[-1].stall = [stall_bench, str(rows)]

    if args.only:
        wanted = set(args.only.split(","))
        cases = [c for c in cases if c.name in wanted]

    table = []
    missed = []
    for case in cases:
        print(f"== {case.name}: {case.note}", flush=True)
        try:
            if getattr(case, "stall", None):
                rows_out = stall_case(case, home, args.rounds, rows)
            elif getattr(case, "startup", False):
                rows_out = [startup_case(case, exe, sample, home, args.rounds)]
            else:
                rows_out = [timed_case(case, args.rounds)]
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            print(f"   failed: {e}", flush=True)
            rows_out = [(case.name, "failed", "", "", "", case.target, False)]
        for row in rows_out:
            table.append(row)
            if not row[6]:
                missed.append(row[0])

    print()
    load = os.getloadavg()
    print(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; medians of {args.rounds} rounds")
    print(f"{'case':<18} {'ours':>14} {'reference':>11} {'ratio':>7} {'peak memory':>12} {'target':>17}  goal")
    for name, ours, ref, ratio, mem, target, met in table:
        print(f"{name:<18} {ours:>14} {ref:>11} {ratio:>7} {mem:>12} {target:>17}  {'met' if met else 'MISSED'}")
    if missed:
        print(f"goals missed: {', '.join(missed)}")
        sys.exit(1)


def timed_case(case, rounds):
    """Ours and the reference, alternating; one table row."""
    ours, refs, peak, ref_peak = [], [], [], []
    for r in range(rounds):
        t, m = case.ours()
        ours.append(t)
        peak.append(m)
        t2, m2 = case.reference()
        refs.append(t2)
        ref_peak.append(m2)
        print(f"   round {r + 1}: ours {t:.3f} s ({m / 1024:.0f} MB), reference {t2:.3f} s ({m2 / 1024:.0f} MB)",
              flush=True)
    if case.memory_divisor:
        per_cell = (median(peak) - median(ref_peak)) * 1024 / case.memory_divisor
        met = case.met({"per_cell": per_cell})
        return (case.name, f"{per_cell:.1f} B/cell", "", "", f"{median(peak) / 1024:.0f} MB", case.target, met)
    mo, mr = median(ours), median(refs)
    figures = {"ratio": mo / mr, "peak_mb": max(peak) / 1024, "ref_peak_mb": median(ref_peak) / 1024}
    return (case.name, f"{mo:.3f} s", f"{mr:.3f} s", f"{mo / mr:.2f}", f"{max(peak) / 1024:.0f} MB", case.target,
            case.met(figures))


def stall_case(case, home, rounds, rows):
    """Runs the UI-stall program once per round; two table rows from the
    medians of what it prints: the longest gap over all its runs, and the
    time from Run to the first rows painted when every row is read."""
    pattern = re.compile(r"max rows +(\d+), run (\d+): (\d+) rows shown; first rows painted after (-?[0-9.]+) ms"
                         r".*?longest UI gap ([0-9.]+) ms")
    stalls, painted, peak = [], [], []
    for r in range(rounds):
        log = os.path.join(os.path.dirname(home.config), "ui-stall.txt")
        _, m = run_timed(case.stall, env=home.env(), stdout=log)
        with open(log, encoding="utf-8", errors="replace") as f:
            runs = pattern.findall(f.read())
        if not runs:
            raise RuntimeError(f"{case.stall[0]} printed no \"longest UI gap\" line")
        stalls.append(max(float(g) for *_, g in runs))
        all_rows = [float(p) for limit, _, _, p, _ in runs if int(limit) >= rows]
        # A run that never painted rows counts as missing the goal.
        painted.append(max(all_rows) if all_rows and min(all_rows) >= 0 else float("inf"))
        peak.append(m)
        print(f"   round {r + 1}: longest gap {stalls[-1]:.0f} ms, all rows painted after {painted[-1]:.0f} ms",
              flush=True)
    mem = f"{max(peak) / 1024:.0f} MB"
    stall, paint = median(stalls), median(painted)
    return [(case.name, f"{stall:.0f} ms", "", "", mem, case.target, case.met({"stall_ms": stall})),
            ("run-painted", f"{paint / 1000:.3f} s", "", "", mem, "<= 2 s", paint <= 2000)]


def startup_case(case, exe, sample, home, rounds):
    """Both programs on one private X server: ours until the scripted run
    ends (window shown, then closed); sqlitebrowser until its window maps."""
    display = ":97"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    try:
        ours, refs, peak = [], [], []
        for r in range(rounds):
            env = home.env(platform="xcb", extra={"DISPLAY": display})
            t, m = run_timed([exe, sample, "--exit"], env=env)
            ours.append(t)
            peak.append(m)
            env_ref = dict(os.environ)
            env_ref["DISPLAY"] = display
            env_ref["HOME"] = os.path.join(os.path.dirname(home.config), "refhome")
            os.makedirs(env_ref["HOME"], exist_ok=True)
            start = time.perf_counter()
            proc = subprocess.Popen(["sqlitebrowser", sample], env=env_ref, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid)],
                           env=env_ref, stdout=subprocess.DEVNULL, timeout=60)
            refs.append(time.perf_counter() - start)
            proc.kill()
            proc.wait()
            print(f"   round {r + 1}: ours {t:.3f} s ({m / 1024:.0f} MB), sqlitebrowser {refs[-1]:.3f} s", flush=True)
        mo, mr = median(ours), median(refs)
        return (case.name, f"{mo:.3f} s", f"{mr:.3f} s", f"{mo / mr:.2f}", f"{max(peak) / 1024:.0f} MB", case.target,
                case.met({"ratio": mo / mr}))
    finally:
        xvfb.kill()
        xvfb.wait()


if __name__ == "__main__":
    main()
