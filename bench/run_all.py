#!/usr/bin/env python3
"""Runs every end-to-end benchmark next to its reference in the same run and
prints one table: case, our median, the reference's median, the ratio, peak
memory, the load average, the goal and whether it is met.

Each case runs several rounds, ours and the reference's alternating (the
order swaps every round), so load on the shared machine hits both alike. A
ratio is the median of the rounds' own ratios; its range across the rounds
is printed beside it. Every program is started by dorvane_bench_launch, so a
peak is that program's own (see bench/launch.cpp) and every wait is bounded.

Usage: bench/run_all.py --exe build/bench/bin/dorvane [--rounds 5]
                        [--stall-rounds 3] [--rows N] [--work DIR]
                        [--only NAME,...] [--timeout SECONDS]
The PostgreSQL and MariaDB cases need the private servers
(DORVANE_TEST_PG_* and DORVANE_TEST_MARIADB_* from tests/servers/start.sh);
without them they are reported as not run, and missed.
"""
import argparse
import contextlib
import json
import os
import random
import re
import select
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import time

ROWS_DEFAULT = 1_000_000
SMALL_ROWS = 200_000
WIDE_ROWS, WIDE_COLUMNS = 10_000, 2_000


class Launcher:
    """dorvane_bench_launch: wall time and the child's own peak (KiB)."""

    def __init__(self, path, timeout):
        self.path, self.timeout = path, timeout

    def run(self, argv, env=None, stdout=None, until_mapped=False, timeout=None):
        cmd = [self.path, "--timeout", str(timeout or self.timeout)]
        if stdout:
            cmd += ["--out", stdout]
        if until_mapped:
            cmd.append("--until-mapped")
        proc = subprocess.run(cmd + ["--"] + argv, env=env, capture_output=True, text=True, errors="replace")
        m = re.match(r"seconds ([0-9.]+) peak_kib (\d+) exit (\d+)", proc.stdout)
        if proc.returncode != 0 or not m:
            what = {3: "timed out"}.get(proc.returncode, f"failed (exit {proc.returncode})")
            last = (proc.stderr.strip().splitlines() or [""])[-1]
            raise RuntimeError(f"{os.path.basename(argv[0])} {what}: {last[-300:]}")
        return float(m.group(1)), int(m.group(2))


class Home:
    """A private data folder with the settings a benchmark needs."""

    def __init__(self, root, max_rows):
        self.root = root
        self.config = os.path.join(root, "config")
        self.runtime = os.path.join(root, "runtime")
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        os.makedirs(os.path.join(self.config, "Dorvane"), exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        with open(os.path.join(self.config, "Dorvane", "settings.json"), "w") as f:
            json.dump({"MaxRows": max_rows, "CommandTimeoutSeconds": 0, "LegacyImportDone": True,
                       "WindowWidth": 1280, "WindowHeight": 800}, f)

    def no_bus(self):
        """No session bus, for every program: with none set and a display
        open, D-Bus starts one (with a keyring) that outlives the program and
        serves the next one, so a start would depend on what ran before it."""
        return "unix:path=" + os.path.join(self.root, "no-bus")

    def env(self, platform="offscreen", extra=None):
        e = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        e["DBUS_SESSION_BUS_ADDRESS"] = self.no_bus()
        e["XDG_CONFIG_HOME"] = self.config
        e["XDG_DATA_HOME"] = self.config
        e["XDG_RUNTIME_DIR"] = self.runtime
        # What a killed program leaves behind stays in the work folder.
        e["TMPDIR"] = self.tmp
        e["QT_QPA_PLATFORM"] = platform
        e.update(extra or {})
        return e


# ---- data ---------------------------------------------------------------------

def make_sqlite(path, rows):
    if os.path.exists(path):
        return
    db = sqlite3.connect(path + ".part")
    db.executescript(
        "CREATE TABLE t(id INTEGER, qty INTEGER, price REAL, ratio REAL, name TEXT, code TEXT, flag INTEGER, note TEXT);"
        f"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {rows}) "
        "INSERT INTO t SELECT i, i % 1000, i * 0.25, (i % 97) / 7.0, 'name ' || i, printf('C%06d', i % 50000), "
        "i % 2, CASE WHEN i % 10 = 0 THEN NULL ELSE 'note, \"q\" ' || (i % 100) END FROM c;")
    db.commit()
    db.close()
    os.replace(path + ".part", path)


def make_csv(path, rows):
    """About 85 bytes per row: 1,000,000 rows make an 85 MB file."""
    if os.path.exists(path):
        return
    with open(path + ".part", "w", newline="") as f:
        f.write("id,name,amount,code,city,flag,note,stamp\r\n")
        for i in range(1, rows + 1):
            f.write(f'{i},name {i},{i * 0.25:.2f},C{i % 50000:06d},City {i % 997},{i % 2},'
                    f'"note, ""q"" {i % 100}",2024-01-{1 + i % 28:02d} 10:{i % 60:02d}:00\r\n')
    os.replace(path + ".part", path)


BENCH_SELECT = "select * from bench_rows"


def engine_setup(launcher, bench_dir, engine, run_sql, create, rows, env, ours_file, reference):
    """Creates the engine's bench_rows table unless it already holds rows
    rows; (ours, reference, our export file) for the case."""
    count = run_sql("SELECT count(*) FROM bench_rows", check=False)
    if not (count.returncode == 0 and count.stdout.split() and count.stdout.split()[-1] == str(rows)):
        run_sql(create)
    ours = lambda: launcher.run([os.path.join(bench_dir, "dorvane_engine_export_bench"), "--engine", engine, "--sql",
                                 BENCH_SELECT, "--export", ours_file], env=env)
    return ours, reference, ours_file


def postgresql_case(launcher, bench_dir, rows, out):
    pg = {k: os.environ.get(f"DORVANE_TEST_PG_{k}") for k in ("PORT", "USER", "PASSWORD")}
    psql = shutil.which("psql") or "/usr/lib/postgresql/15/bin/psql"
    if not all(pg.values()):
        return "DORVANE_TEST_PG_* not set (no private PostgreSQL server)"
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    ref_env = dict(env, PGPASSWORD=pg["PASSWORD"])
    args = ["-X", "-q", "-h", "127.0.0.1", "-p", pg["PORT"], "-U", pg["USER"], "-d", "postgres"]
    run_sql = lambda sql, check=True: subprocess.run([psql] + args + ["-t", "-A", "-c", sql], env=ref_env,
                                                     capture_output=True, text=True, check=check)
    create = ("DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows AS SELECT i::bigint AS id, "
              "(i % 1000)::bigint AS qty, (i * 0.25)::float8 AS price, ((i % 97) / 7.0)::float8 AS ratio, "
              "'name ' || i AS name, 'C' || lpad((i % 50000)::text, 6, '0') AS code, (i % 2)::bigint AS flag, "
              "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note, \"q\" ' || (i % 100) END AS note "
              f"FROM generate_series(1, {rows}) i")
    reference = lambda: launcher.run([psql, "--csv"] + args + ["-c", BENCH_SELECT, "-o", out("ref-pg.csv")],
                                     env=ref_env)
    return engine_setup(launcher, bench_dir, "postgresql", run_sql, create, rows, env, out("ours-pg.csv"), reference)


def mariadb_case(launcher, bench_dir, rows, out):
    my = {k: os.environ.get(f"DORVANE_TEST_MARIADB_{k}") for k in ("PORT", "USER", "PASSWORD", "DATABASE")}
    client = shutil.which("mariadb")
    if not all(my.values()):
        return "DORVANE_TEST_MARIADB_* not set (no private MariaDB server)"
    if not client:
        return "no mariadb client"
    env = {k: v for k, v in os.environ.items() if not k.startswith("MYSQL")}
    ref_env = dict(env, MYSQL_PWD=my["PASSWORD"])
    args = ["--no-defaults", "-h", "127.0.0.1", "-P", my["PORT"], "-u", my["USER"], "-D", my["DATABASE"]]
    run_sql = lambda sql, check=True: subprocess.run([client] + args + ["--batch", "-N", "-e", sql], env=ref_env,
                                                     capture_output=True, text=True, check=check)
    create = ("DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id BIGINT, qty BIGINT, price DOUBLE, "
              "ratio DOUBLE, name VARCHAR(40), code VARCHAR(40), flag BIGINT, note VARCHAR(40));"
              "INSERT INTO bench_rows SELECT seq, seq % 1000, seq * 0.25, (seq % 97) / 7.0, CONCAT('name ', seq), "
              "CONCAT('C', LPAD(seq % 50000, 6, '0')), seq % 2, "
              "IF(seq % 10 = 0, NULL, CONCAT('note, \"q\" ', seq % 100)) "
              f"FROM seq_1_to_{rows}")
    reference = lambda: launcher.run([client] + args + ["--batch", "-e", BENCH_SELECT], env=ref_env,
                                     stdout=out("ref-my.tsv"))
    return engine_setup(launcher, bench_dir, "mariadb", run_sql, create, rows, env, out("ours-my.csv"), reference)


# ---- the table ----------------------------------------------------------------

class Row:
    """One printed row. met is None for a row that could not be measured; a
    row without a goal (goal None) is printed for its figures only."""

    def __init__(self, name, goal, ours="", ref="", ratio="", memory="", load=None, met=None, note=""):
        self.name, self.goal, self.ours, self.ref, self.ratio = name, goal, ours, ref, ratio
        self.memory, self.load, self.met, self.note = memory, load, met, note

    def missed(self):
        return self.goal is not None and not self.met


def median(values):
    return statistics.median(values) if values else float("nan")


def mb(kib):
    return f"{kib / 1024:.0f} MB"


def load1():
    return os.getloadavg()[0]


def check_lines(path, rows):
    """A CSV export of rows rows without line breaks in cells: header + rows."""
    with open(path, "rb") as f:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    if lines != rows + 1:
        raise RuntimeError(f"{path} holds {lines} lines, expected {rows + 1}")


def alternate(ours, reference, rounds, label="reference"):
    """Rounds of ours and the reference, the order swapped every round; the
    lists of (seconds, peak KiB) and the load at each round."""
    mine, refs, loads = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            mine.append(ours())
            refs.append(reference())
        else:
            refs.append(reference())
            mine.append(ours())
        loads.append(load1())
        print(f"   round {r + 1}: ours {mine[-1][0]:.3f} s ({mb(mine[-1][1])}), {label} {refs[-1][0]:.3f} s "
              f"({mb(refs[-1][1])}), ratio {mine[-1][0] / refs[-1][0]:.2f}, load {loads[-1]:.1f}", flush=True)
    return mine, refs, loads


def ratio_row(name, goal, limit, mine, refs, loads, peak_limit_mb=None):
    ratios = [o[0] / r[0] for o, r in zip(mine, refs)]
    ratio = median(ratios)
    peak, ref_peak = max(m for _, m in mine), median([m for _, m in refs])
    met = ratio <= limit and (peak_limit_mb is None or peak / 1024 <= peak_limit_mb)
    return Row(name, goal, f"{median([t for t, _ in mine]):.3f} s", f"{median([t for t, _ in refs]):.3f} s",
               f"{ratio:.2f} ({min(ratios):.2f}-{max(ratios):.2f})", f"{mb(peak)} / {mb(ref_peak)}",
               median(loads), met)


STALL_LINE = re.compile(r"max rows +(\d+), run (\d+): (\d+) rows shown; first rows painted after (-?[0-9.]+) ms, "
                        r"run ended after (-?[0-9.]+) ms[^;]*; longest UI gap ([0-9.]+) ms")


def stall_rounds(launcher, program, args, home, rounds, log):
    """Runs the UI-stall program once per round; per round the parsed runs
    (limit, rows, first painted ms, ended ms, gap ms), its peak and the load."""
    per_round = []
    for r in range(rounds):
        _, peak = launcher.run([program] + args, env=home.env(), stdout=log)
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        runs = [(int(a), int(c), float(d), float(e), float(g)) for a, _, c, d, e, g in STALL_LINE.findall(text)]
        if not runs:
            raise RuntimeError(f"{os.path.basename(program)} printed no run: {text.strip()[-300:]}")
        per_round.append((runs, peak, load1()))
        for limit, shown, painted, ended, gap in runs:
            print(f"   round {r + 1}: max rows {limit}: {shown} rows, painted after {painted:.0f} ms, ended after "
                  f"{ended:.0f} ms, longest UI gap {gap:.0f} ms", flush=True)
    return per_round


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--stall-rounds", type=int, default=3)
    ap.add_argument("--rows", type=int, default=ROWS_DEFAULT)
    ap.add_argument("--work")
    ap.add_argument("--only")
    ap.add_argument("--timeout", type=float, default=600, help="longest any one program may run")
    args = ap.parse_args()
    # A kill runs the finally blocks too (the private X server).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    exe = os.path.abspath(args.exe)
    bench_dir = os.path.normpath(os.path.join(os.path.dirname(exe), "..", "bench"))
    launcher = Launcher(os.path.join(bench_dir, "dorvane_bench_launch"), args.timeout)
    if not os.path.exists(launcher.path):
        sys.exit(f"{launcher.path} is missing: build the bench preset first")
    # Beside the build by default: checkouts on one machine keep apart.
    work = os.path.abspath(args.work or os.path.join(bench_dir, "..", "bench-work"))
    os.makedirs(work, exist_ok=True)
    rows = args.rows
    home = Home(os.path.join(work, "home"), max_rows=rows * 2)
    out = lambda name: os.path.join(work, name)
    db, csv, sample = out(f"rows{rows}.db"), out(f"rows{rows}.csv"), out("sample.db")
    print(f"data in {work}: generating what is missing ...", flush=True)
    make_sqlite(db, rows)
    make_csv(csv, rows)
    make_sqlite(sample, 100)
    wanted = set(args.only.split(",")) if args.only else None
    rounds = max(1, args.rounds)

    table = []

    def case(names, note, body):
        if wanted and not wanted & set(names):
            return
        print(f"== {', '.join(names)}: {note} (load {load1():.1f})", flush=True)
        try:
            table.extend(body())
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            print(f"   failed: {e}", flush=True)
            table.extend(Row(n, g, note="failed: " + str(e).splitlines()[0][:200]) for n, g in names.items())

    def not_run(names, why):
        if wanted and not wanted & set(names):
            return
        print(f"== {', '.join(names)}: not run: {why}", flush=True)
        table.extend(Row(n, g, note="not run: " + why) for n, g in names.items())

    select_all = "select * from t"

    def sqlite_csv(name, goal, file, n, limit=None, peak_limit_mb=None):
        mine, refs, loads = alternate(
            lambda: launcher.run([exe, file, "--sql", select_all, "--export-to", out("ours.csv")], env=home.env()),
            lambda: launcher.run(["sqlite3", "-csv", "-header", file, select_all], stdout=out("ref.csv")), rounds)
        check_lines(out("ours.csv"), n)
        return [ratio_row(name, goal, limit or float("inf"), mine, refs, loads, peak_limit_mb=peak_limit_mb)]
    case({"sqlite-csv": "<= 0.75x, <= 200 MB"}, f"{rows} x 8 SQLite rows to CSV, scripted run vs sqlite3 -csv",
         lambda: sqlite_csv("sqlite-csv", "<= 0.75x, <= 200 MB", db, rows, 0.75, 200))
    # The same at a fifth of the rows, where start-up and shutdown weigh
    # five times as much; figures only.
    small_rows = SMALL_ROWS
    small_db = out(f"rows{small_rows}.db")
    if not wanted or "sqlite-csv-200k" in wanted:
        make_sqlite(small_db, small_rows)
    case({"sqlite-csv-200k": None}, f"{small_rows} x 8 SQLite rows to CSV, scripted run vs sqlite3 -csv (no goal)",
         lambda: sqlite_csv("sqlite-csv-200k", None, small_db, small_rows))

    for name, make, ref in (("postgresql-csv", postgresql_case, "psql --csv"),
                            ("mariadb-csv", mariadb_case, "mariadb --batch")):
        if wanted and name not in wanted:
            continue
        try:
            setup = make(launcher, bench_dir, rows, out)
        except (OSError, subprocess.SubprocessError) as e:
            setup = f"preparing the table failed: {e}"
        if isinstance(setup, str):
            not_run({name: "<= 0.65x"}, setup)
            continue
        ours, reference, file = setup

        def engine_csv(name=name, ours=ours, reference=reference, file=file, ref=ref):
            mine, refs, loads = alternate(ours, reference, rounds, ref)
            check_lines(file, rows)
            return [ratio_row(name, "<= 0.65x", 0.65, mine, refs, loads)]
        case({name: "<= 0.65x"}, f"{rows} x 8 rows to CSV through the core's query-and-export path vs {ref}",
             engine_csv)

    table_name = os.path.splitext(os.path.basename(csv))[0]

    def file_table():
        count = f"select count(*) from \"{table_name}\""
        mine, refs, loads = alternate(
            lambda: launcher.run([exe, csv, "--sql", count, "--export-to", out("count.csv")], env=home.env()),
            lambda: launcher.run(["sqlite3", ":memory:", f".import --csv {csv} {table_name}", count]), rounds)
        return [ratio_row("csv-file-table", "<= 0.7x", 0.7, mine, refs, loads)]
    case({"csv-file-table": "<= 0.7x"},
         f"{os.path.getsize(csv) / 1e6:.0f} MB CSV as a file table, count(*), vs sqlite3 .import into :memory:",
         file_table)

    stall_program = os.path.join(bench_dir, "dorvane_ui_stall_bench")
    stall_rounds_n = max(1, args.stall_rounds)

    def stall_row(name, goal, limit_ms, per_round, figure, seconds=False):
        """A round's figure is its worst run's; the row shows their median,
        and the range over every run of every round."""
        values = [[figure(run) for run in runs] for runs, _, _ in per_round]
        value, every = median([max(v) for v in values]), [x for v in values for x in v]
        text = (lambda ms: f"{ms / 1000:.3f} s") if seconds else (lambda ms: f"{ms:.0f} ms")
        short = (lambda ms: f"{ms / 1000:.2f}") if seconds else (lambda ms: f"{ms:.0f}")
        return Row(name, goal, text(value), ratio=f"({short(min(every))}-{short(max(every))})",
                   memory=mb(max(p for _, p, _ in per_round)), load=median([l for *_, l in per_round]),
                   met=value <= limit_ms)

    def ui_stall():
        per_round = stall_rounds(launcher, stall_program, ["--rows", str(rows), "--db", out(f"stall{rows}x8.db")],
                                 home, stall_rounds_n, out("ui-stall.txt"))
        # Run -> first rows painted, in the runs that read every row.
        all_rows = [([r for r in runs if r[0] >= rows], peak, load) for runs, peak, load in per_round]
        return [stall_row("ui-stall", "<= 50 ms", 50, per_round, lambda r: r[4]),
                stall_row("run-painted", "<= 2 s", 2000, all_rows, lambda r: r[2], seconds=True)]

    def wide():
        per_round = stall_rounds(launcher, stall_program,
                                 ["--rows", str(WIDE_ROWS), "--columns", str(WIDE_COLUMNS), "--target-gap", "100",
                                  "--db", out(f"stall{WIDE_ROWS}x{WIDE_COLUMNS}.db")],
                                 home, stall_rounds_n, out("ui-stall-wide.txt"))
        # Run -> painted: the new result painted in the grid and the run over.
        painted = stall_row("wide-painted", "<= 2 s", 2000, per_round, lambda r: max(r[2], r[3]), seconds=True)
        # Beside it, what the engine itself takes to hand out those rows:
        # sqlite3 -csv of the same table, in the same rounds' conditions.
        wide_db = out(f"stall{WIDE_ROWS}x{WIDE_COLUMNS}.db")
        refs = [launcher.run(["sqlite3", "-csv", wide_db, "select * from big"], stdout="/dev/null")[0]
                for _ in range(stall_rounds_n)]
        worst = [max(max(r[2], r[3]) for r in runs) / 1000 for runs, _, _ in per_round]
        ratios = [w / r for w, r in zip(worst, refs)]
        painted.ref = f"{median(refs):.3f} s"
        painted.ratio = f"{median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"
        painted.note = "reference: sqlite3 -csv of the same table"
        return [painted, stall_row("wide-ui-gap", "<= 100 ms", 100, per_round, lambda r: r[4])]

    if os.path.exists(stall_program):
        case({"ui-stall": "<= 50 ms", "run-painted": "<= 2 s"},
             f"longest UI-thread gap while {rows} x 8 rows are handed to the grid (default row limit and all rows), "
             "and Run -> first rows painted with all rows", ui_stall)
        case({"wide-painted": "<= 2 s", "wide-ui-gap": "<= 100 ms"},
             f"{WIDE_ROWS} rows x {WIDE_COLUMNS} columns: Run -> painted, longest UI-thread gap", wide)
    else:
        not_run({"ui-stall": "<= 50 ms", "run-painted": "<= 2 s", "wide-painted": "<= 2 s",
                 "wide-ui-gap": "<= 100 ms"}, f"{stall_program} not built")

    def result_memory():
        full, one, loads = alternate(
            lambda: launcher.run([exe, db, "--sql", select_all], env=home.env()),
            lambda: launcher.run([exe, db, "--sql", "select * from t limit 1"], env=home.env()), rounds,
            "1-row run")
        per_cell = (median([m for _, m in full]) - median([m for _, m in one])) * 1024 / (rows * 8)
        return [Row("result-memory", "<= 16 B", f"{per_cell:.1f} B/cell", memory=mb(max(m for _, m in full)),
                    load=median(loads), met=per_cell <= 16)]
    case({"result-memory": "<= 16 B"},
         f"bytes per narrow cell of a loaded {rows} x 8 result: (median peak of the full run - median of a 1-row "
         "run) / cells; an upper bound, as the full run's peak also holds its load-time buffers", result_memory)

    def desktop_start():
        with desktop_session(home.root) as bus:
            return [ratio_row("cold-start", "<= 0.4x", 0.4, *cold_start(launcher, exe, sample, home, rounds, bus))]
    starts = {"cold-start": "<= 0.4x", "cold-start-no-bus": "<= 0.4x"}
    if not all(shutil.which(p) for p in ("Xvfb", "sqlitebrowser", "dbus-daemon", "gnome-keyring-daemon")):
        if not wanted or wanted & set(starts):
            not_run(starts, "needs Xvfb, sqlitebrowser, dbus-daemon and gnome-keyring-daemon")
    else:
        case({"cold-start": starts["cold-start"]},
             "start -> main window mapped (X MapNotify) on a sample database vs sqlitebrowser, both on one private "
             "X server and session bus with an unlocked keyring", desktop_start)
        case({"cold-start-no-bus": starts["cold-start-no-bus"]}, "the same without a session bus, as on CI",
             lambda: [ratio_row("cold-start-no-bus", "<= 0.4x", 0.4,
                                *cold_start(launcher, exe, sample, home, rounds, home.no_bus()))])

    case({"xlsx-export": "<= 2.0x"}, f"{rows} rows to XLSX vs the same run to CSV", lambda: [ratio_row(
        "xlsx-export", "<= 2.0x", 2.0, *alternate(
            lambda: launcher.run([exe, db, "--sql", select_all, "--export-to", out("ours.xlsx")], env=home.env()),
            lambda: launcher.run([exe, db, "--sql", select_all, "--export-to", out("ours2.csv")], env=home.env()),
            rounds, "CSV run"))])

    print_table(table, rounds, stall_rounds_n)
    if any(row.missed() for row in table):
        sys.exit(1)


def print_table(table, rounds, stall_rounds_n):
    load = os.getloadavg()
    print()
    print(f"load average now {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} ({os.cpu_count()} CPUs); medians of {rounds} "
          f"alternating rounds ({stall_rounds_n} for the UI cases); ratio: median of the rounds' ratios (range); UI rows: median of each round's worst run (range over all runs)")
    print(f"{'case':<18} {'ours':>14} {'reference':>10} {'ratio':>18} {'peak ours / ref':>17} {'load':>5} "
          f"{'goal':>19}  result")
    for r in table:
        load_text = f"{r.load:.1f}" if r.load is not None else ""
        result = "-" if r.goal is None else {True: "met", False: "MISSED"}.get(r.met, "MISSED")
        if r.note:
            result += f" ({r.note})"
        print(f"{r.name:<18} {r.ours:>14} {r.ref:>10} {r.ratio:>18} {r.memory:>17} {load_text:>5} "
              f"{r.goal or '-':>19}  {result}")
    missed = [r.name for r in table if r.missed()]
    if missed:
        print(f"goals missed: {', '.join(missed)}")


def start_xvfb():
    """A private X server; returns the process and the display name. The
    number is drawn from a high range, as other programs on a shared machine
    take the low ones (and one that takes a display it thinks stale removes
    the socket of the server on it); -displayfd says when it is ready, or, by
    its end, that the number was taken. -noreset: by default the server
    resets when its last client goes, between two programs of a round."""
    for number in random.sample(range(300, 900), 10):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end, "rb") as f:
                ready, _, _ = select.select([f], [], [], 30)
                text = f.readline() if ready else b""
        except BaseException:
            stop_xvfb(xvfb, None)
            raise
        if text.strip():
            return xvfb, f":{number}"
        stop_xvfb(xvfb, None)
    raise RuntimeError("Xvfb did not start on any of 10 free-looking displays")


def stop_xvfb(xvfb, display):
    """Ends the server and removes its lock and socket if it left them."""
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()
    if display:
        number = display.lstrip(":")
        lock = f"/tmp/.X{number}-lock"
        try:
            with open(lock) as f:
                owner = f.read().strip()
            if owner == str(xvfb.pid):
                os.remove(lock)
        except FileNotFoundError:
            pass
        socket = f"/tmp/.X11-unix/X{number}"
        if os.path.exists(socket) and not os.path.exists(lock):
            os.remove(socket)


@contextlib.contextmanager
def desktop_session(root):
    """A private session bus with an unlocked keyring, as a logged-in desktop
    has; yields its address. Everything started here is stopped at the end."""
    home = os.path.join(root, "keyring-home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": home}
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                           pass_fds=[write_end], env=env, process_group=0, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end, "rb") as f:
            ready, _, _ = select.select([f], [], [], 10)
            address = f.readline().decode().strip() if ready else ""
        if not address:
            raise RuntimeError("the private session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   env=env, process_group=bus.pid, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"test-pw")
        keyring.stdin.close()
        for _ in range(200):
            owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
            if "true" in owner.stdout:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the private keyring did not answer on the session bus")
        yield address
    finally:
        # The bus, the keyring and whatever the bus activated share one group.
        try:
            os.killpg(bus.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        bus.wait()


def cold_start(launcher, exe, sample, home, rounds, bus):
    """Both programs on one private X server, each timed by the launcher from
    its start to the map of its first top-level window, then killed."""
    xvfb, display = start_xvfb()
    try:
        env = home.env(platform="xcb", extra={"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus})
        ref_home = os.path.join(home.root, "refhome")
        os.makedirs(ref_home, exist_ok=True)
        env_ref = dict(os.environ, DISPLAY=display, HOME=ref_home, XDG_CONFIG_HOME=os.path.join(ref_home, ".config"),
                       XDG_RUNTIME_DIR=home.runtime, DBUS_SESSION_BUS_ADDRESS=bus)
        return alternate(
            lambda: launcher.run([exe, sample], env=env, until_mapped=True, timeout=60),
            lambda: launcher.run(["sqlitebrowser", sample], env=env_ref, until_mapped=True, timeout=60), rounds,
            "sqlitebrowser")
    finally:
        stop_xvfb(xvfb, display)


if __name__ == "__main__":
    main()
