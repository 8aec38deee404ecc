#!/usr/bin/python3
"""Times `backtest --all` with ten desks on three symbols (30 jobs) on one generated 400-day M1
history, on one core (taskset -c 0) and on every core, with the peak memory of each run; then
times one desk against the pandas pipeline as bench/backtest_vs_pandas.py does. Prints the
machine's load (uptime) with every figure.

    make build && /usr/bin/python3 bench/backtest_all.py [BUILD_DIR]

Goals: the 30 jobs at least 5x faster on 8 cores than on one, a peak RSS of at most 400 MB,
and one desk at least 20x faster than the pandas pipeline as a whole process. The two --all runs
must print the same text (checked). Each time is the best of three runs.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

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


def best(cmd, times=3):
    """Best wall time and the largest peak RSS (MB) of `times` runs, and the output."""
    wall, rss, out = float("inf"), 0.0, b""
    for _ in range(times):
        t0 = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, capture_output=True)
        wall = min(wall, time.perf_counter() - t0)
        if r.returncode:
            raise RuntimeError(f"{cmd} failed: {r.stderr.decode()}")
        # /usr/bin/time writes the peak RSS in KiB as the last line of standard error.
        rss = max(rss, int(r.stderr.decode().strip().splitlines()[-1]) / 1024)
        out = r.stdout
    return wall, rss, out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    with tempfile.TemporaryDirectory() as app:
        exe = backtest_vs_pandas.make_app(app, build, config())
        csv = os.path.join(app, "XAUUSD_M1.csv")
        bars = gen_m1_history.generate(csv, 400)
        print(f"history: {bars} M1 bars, {os.path.getsize(csv) / 1e6:.1f} MB; "
              f"{len(STRATEGIES)} desks x {len(SYMBOLS)} symbols; {os.cpu_count()} cores")

        cmd = [exe, "--all", "--csv", csv]
        print(f"load before: {load()}")
        one, rss_one, out_one = best(["taskset", "-c", "0"] + cmd)
        print(f"--all on one core:    {one * 1000:8.1f} ms   peak RSS {rss_one:6.1f} MB   "
              f"[{load()}]")
        many, rss_many, out_many = best(cmd)
        print(f"--all on every core:  {many * 1000:8.1f} ms   peak RSS {rss_many:6.1f} MB   "
              f"[{load()}]")
        trades = out_many.decode().count("\n=== ")
        same = out_one == out_many
        print(f"speed-up {one / many:.1f}x (goal 5x), peak RSS {max(rss_one, rss_many):.0f} MB "
              f"(goal 400 MB); {trades} reports, outputs {'same' if same else 'DIFFERENT'}")

    print(f"one desk against pandas [{load()}]:")
    sys.argv = sys.argv[:2]
    rc = backtest_vs_pandas.main()
    print(f"load after: {load()}")
    return 0 if same and rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
