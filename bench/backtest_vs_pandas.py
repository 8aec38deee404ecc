#!/usr/bin/python3
"""Times the `backtest` program end to end against a plain pandas implementation of the same
pipeline (load, resample, strategy, simulation, statistics) on a generated 400-day M1 history
file, and prints both times and their ratio.

    make build && /usr/bin/python3 bench/backtest_vs_pandas.py [BUILD_DIR]

The C++ time is the whole process (start, configuration, load, run, report), best of five. The
pandas time is given twice, each best of three: the whole process (interpreter start and imports
included, the like of the C++ figure) and the pipeline alone inside a running interpreter. Both run
session_breakout with max_range_atr=60 under the rules of `backtest --strategy`, and the script
checks that they find the same number of trades and the same total.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testing", "data", "backtest"))

import gen_m1_history  # noqa: E402
import pipeline as P  # noqa: E402

# The pandas pipeline as a whole process: the session_breakout strategy under the rules of
# `backtest --strategy` on XAUUSD; prints its trade count and total as JSON.
PANDAS_PROCESS = """
import json, sys
sys.path.insert(0, {data!r})
import pipeline as P
fn, entry_tf, needs = P.STRATEGIES["session_breakout"]
m1 = P.load_mt5_export({csv!r}, 0.01)
tr = P.run(m1, fn, {{"max_range_atr": 60}}, entry_tf, needs, P.default_spec(),
           P.default_rules(max_hold_min=4320, max_spread_atr=0.3), "XAUUSD")
st = P.stats(tr, 200.0)
print(json.dumps({{"trades": int(st["trades"]), "pnl": float(st["pnl"])}}))
"""
CONFIG = "risk:\n  daily_loss_limit_pct: 3.0\n  max_spread_atr_ratio: 0.3\n"


def make_app(app, build, config):
    """Lays out an application folder in `app` (translations, `config` as config.yaml) with a copy
    of the build's backtest program, and answers the program's path."""
    os.makedirs(os.path.join(app, "web"))
    shutil.copy(os.path.join(ROOT, "web", "i18n.json"), os.path.join(app, "web"))
    with open(os.path.join(app, "config.yaml"), "w") as f:
        f.write(config)
    exe = os.path.join(app, "backtest")
    shutil.copy(os.path.join(build, "app", "backtest"), exe)
    return exe


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    with tempfile.TemporaryDirectory() as app:
        exe = make_app(app, build, CONFIG)
        csv = os.path.join(app, "XAUUSD_M1.csv")
        bars = gen_m1_history.generate(csv, 400)
        print(f"history: {bars} M1 bars, {os.path.getsize(csv) / 1e6:.1f} MB")

        cmd = [exe, "--strategy", "session_breakout", "--symbol", "XAUUSD", "--csv", csv,
               "--params", "max_range_atr=60"]
        cpp, out = float("inf"), ""
        for _ in range(5):
            t0 = time.perf_counter()
            out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
            cpp = min(cpp, time.perf_counter() - t0)

        fn, entry_tf, needs = P.STRATEGIES["session_breakout"]
        rules = P.default_rules(max_hold_min=4320, max_spread_atr=0.3)
        py, tr, st = float("inf"), None, None
        for _ in range(3):
            t0 = time.perf_counter()
            m1 = P.load_mt5_export(csv, 0.01)
            tr = P.run(m1, fn, {"max_range_atr": 60}, entry_tf, needs, P.default_spec(), rules,
                       "XAUUSD")
            st = P.stats(tr, 200.0)
            py = min(py, time.perf_counter() - t0)

        script = PANDAS_PROCESS.format(data=os.path.join(ROOT, "testing", "data", "backtest"),
                                       csv=csv)
        py_proc = float("inf")
        for _ in range(3):
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-c", script], check=True, capture_output=True)
            py_proc = min(py_proc, time.perf_counter() - t0)

    trades = int(re.search(r"trejdova: (\d+)", out).group(1))
    total = re.search(r"ukupno: ([+-][0-9.]+)\$", out).group(1)
    same = trades == st["trades"] and float(total) == st["pnl"]
    print(f"trades: backtest {trades} ({total}$), pandas {st['trades']} ({st['pnl']:+.2f}$)"
          f" -> {'same' if same else 'DIFFERENT'}")
    print(f"backtest (C++, whole process): {cpp * 1000:.1f} ms")
    print(f"pandas (whole process):        {py_proc * 1000:.1f} ms   ratio {py_proc / cpp:.1f}x")
    print(f"pandas (pipeline alone):       {py * 1000:.1f} ms   ratio {py / cpp:.1f}x")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
