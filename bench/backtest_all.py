#!/usr/bin/python3
"""The backtester's speed figures in one run, on one generated 400-day M1 history:

1. One desk (`--desk session_breakout --symbol XAUUSD --volume 0.01`) as a whole process, paired
   and alternating against a baseline build when one is given (wall and CPU time, medians and
   the median of the pair-by-pair ratio; both must print the same report), and the same strategy
   under the rules of `--strategy` against the pandas pipeline as a whole process (same trades
   and total checked).
2. `--all` with ten desks on three symbols (30 jobs) on one core (taskset -c 0) and on every
   core, alternating: wall and CPU time, the speed-up, the peak memory, and whether both print
   the same text.

    make build && /usr/bin/python3 bench/backtest_all.py [BUILD_DIR] [--base BASE_BUILD_DIR]
        [--runs N]

A baseline build is any older build folder of this program (only its app/backtest is used). The
machine's load (uptime) is printed with every figure: on a busy machine prefer the CPU times and
the paired ratios to the wall times. Goals: one desk at least as fast as the baseline and at
least 20x faster than pandas; --all at least 3x faster on 8 cores than on one, at most 400 MB.
The exit status is 1 when an output differs (never for a missed goal: the figures say that).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "testing", "data", "backtest"))

import backtest_vs_pandas  # noqa: E402
import gen_m1_history  # noqa: E402

STRATEGIES = ["pullback", "momentum", "session_breakout", "mean_reversion", "trend_pullback_m15",
              "orb", "ema_basket", "ema_basket_m15", "donchian", "donchian_m15"]
SYMBOLS = ["XAUUSD", "EURUSD", "GBPUSD"]


def config():
    lines = ["risk:", "  daily_loss_limit_pct: 3.0", "  max_spread_atr_ratio: 0.3", "desks:"]
    for s in STRATEGIES:
        lines += [f"  {s}:", "    enabled: true", f"    strategy: {s}",
                  f"    symbols: [{', '.join(SYMBOLS)}]"]
        if s == "session_breakout":
            lines.append("    params: {max_range_atr: 60}")
    return "\n".join(lines) + "\n"


def load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def load_avg():
    return os.getloadavg()[0]


def run_rusage(cmd):
    """One whole-process run: wall seconds, CPU seconds (user + system) of this child alone (wait4),
    its peak RSS in MB and its standard output. The peak RSS comes from /usr/bin/time: a child's
    own maximum starts at the size of the process it was forked from (this interpreter)."""
    with tempfile.NamedTemporaryFile("r") as rss:
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = p.stdout.read()
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.stdout.close()
        code = os.waitstatus_to_exitcode(status)
        p.returncode = code
        if code:
            raise RuntimeError(f"{cmd} failed with exit status {code}")
        return wall, ru.ru_utime + ru.ru_stime, int(rss.read().split()[-1]) / 1024, out


def alternate(cmds, runs):
    """Runs every command of `cmds` (name -> argv) once per round, in turn, `runs` rounds; each
    round starts one command further on, so no command always follows the same one (a run right
    after the pandas process finds the caches cold). Answers name -> list of (wall, cpu, rss, out)
    and the load averages seen."""
    res = {k: [] for k in cmds}
    loads = []
    names = list(cmds)
    for r in range(runs):
        for k in names[r % len(names):] + names[:r % len(names)]:
            loads.append(load_avg())
            res[k].append(run_rusage(cmds[k]))
    return res, loads


def print_runs(res):
    """One line per command of alternate()'s answer: wall median and best, CPU median, peak RSS."""
    for k, rows in res.items():
        print(f"  {k:9s} wall median {ms(med([r[0] for r in rows]))}  "
              f"best {ms(min(r[0] for r in rows))}  CPU median "
              f"{ms(med([r[1] for r in rows]))}  peak RSS {max(r[2] for r in rows):6.1f} MB")


def med(xs):
    return statistics.median(xs)


def ms(x):
    return f"{x * 1000:7.1f} ms"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--base", help="a baseline build folder to pair the single desk against")
    ap.add_argument("--runs", type=int, default=10, help="runs of each process (default 10)")
    args = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        app = os.path.join(tmp, "app")
        exe = backtest_vs_pandas.make_app(app, args.build, config())
        base_exe = None
        if args.base:
            base_exe = backtest_vs_pandas.make_app(os.path.join(tmp, "base"), args.base, config())
        csv = os.path.join(tmp, "XAUUSD_M1.csv")
        bars = gen_m1_history.generate(csv, 400)
        print(f"history: {bars} M1 bars, {os.path.getsize(csv) / 1e6:.1f} MB; "
              f"{len(STRATEGIES)} desks x {len(SYMBOLS)} symbols; {os.cpu_count()} cores")

        # ---- 1. one desk ----
        desk = ["--desk", "session_breakout", "--symbol", "XAUUSD", "--volume", "0.01", "--csv",
                csv]
        # The pandas pipeline runs the rules of `backtest --strategy`: its pair is that command.
        alone = ["--strategy", "session_breakout", "--symbol", "XAUUSD", "--csv", csv, "--params",
                 "max_range_atr=60"]
        cmds = {"build": [exe] + desk}
        if base_exe:
            cmds["base"] = [base_exe] + desk
        cmds["strategy"] = [exe] + alone
        cmds["pandas"] = [sys.executable, "-c", backtest_vs_pandas.PANDAS_PROCESS.format(
            data=os.path.join(ROOT, "testing", "data", "backtest"), csv=csv)]
        print(f"\n1. one desk, {args.runs} runs each, alternating [{load()}]")
        res, loads = alternate(cmds, args.runs)
        print_runs(res)
        b = res["build"]
        if base_exe:
            a = res["base"]
            wall_ratio = med([x[0] / y[0] for x, y in zip(b, a)])
            cpu_ratio = med([x[1] / y[1] for x, y in zip(b, a)])
            same = all(r[3] == a[0][3] for r in a + b)
            ok = ok and same
            print(f"  build / base, pair by pair: wall {wall_ratio:.2f}, CPU {cpu_ratio:.2f} "
                  f"(goal: at most 1.00); reports {'same' if same else 'DIFFERENT'}")
        s, p = res["strategy"], res["pandas"]
        print(f"  pandas / build (--strategy), pair by pair, whole processes: wall "
              f"{med([y[0] / x[0] for x, y in zip(s, p)]):.1f}x, CPU "
              f"{med([y[1] / x[1] for x, y in zip(s, p)]):.1f}x (goal 20x)")
        out = s[0][3].decode()
        trades = int(re.search(r"trejdova: (\d+)", out).group(1))
        total = re.search(r"ukupno: ([+-][0-9.]+)\$", out).group(1)
        pst = json.loads(p[0][3].decode())
        same_p = trades == pst["trades"] and float(total) == pst["pnl"]
        ok = ok and same_p
        print(f"  trades: backtest {trades} ({total}$), pandas {pst['trades']} "
              f"({pst['pnl']:+.2f}$) -> {'same' if same_p else 'DIFFERENT'}")
        print(f"  load average over these runs: {min(loads):.1f} .. {max(loads):.1f}")

        # ---- 2. --all ----
        allc = [exe, "--all", "--csv", csv]
        cmds = {"one core": ["taskset", "-c", "0"] + allc, "all cores": allc}
        print(f"\n2. --all, 30 jobs, {args.runs} runs each, alternating [{load()}]")
        res, loads = alternate(cmds, args.runs)
        print_runs(res)
        one, many = res["one core"], res["all cores"]
        speed = med([x[0] / y[0] for x, y in zip(one, many)])
        best = min(r[0] for r in one) / min(r[0] for r in many)
        rss = max(r[2] for r in one + many)
        same = all(r[3] == one[0][3] for r in one + many)
        ok = ok and same
        print(f"  speed-up one core / all cores: pair by pair median {speed:.1f}x, best against "
              f"best {best:.1f}x (goal 3x); peak RSS {rss:.0f} MB (goal 400 MB); "
              f"{one[0][3].decode().count(chr(10) + '=== ')} reports, outputs "
              f"{'same' if same else 'DIFFERENT'}")
        print(f"  load average over these runs: {min(loads):.1f} .. {max(loads):.1f}")
    print(f"\nload after: {load()}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
