#!/usr/bin/python3
"""Writes a generated M1 history file (the layout the history export writes) for the backtest
benchmark: every weekday minute of `days` days from Monday 2024-01-01, 5% of them missing, a
seeded random walk around 2000 with two-decimal bid prices, tick volumes and spreads in points.

    /usr/bin/python3 bench/gen_m1_history.py OUT.csv [DAYS]    (400 days: about 390,000 bars)
"""
import sys

import numpy as np
import pandas as pd


def generate(path, days=400, seed=7):
    rng = np.random.default_rng(seed)
    day = np.repeat(np.arange(days), 1440)
    minute = np.tile(np.arange(1440), days)
    keep = (day % 7 < 5) & (rng.random(day.size) >= 0.05)
    secs = 1704067200 + (day[keep] * 1440 + minute[keep]) * 60
    n = secs.size
    close = np.round(2000.0 + np.cumsum(rng.normal(0.0, 0.45, n)), 2)
    open_ = np.concatenate([[2000.0], close[:-1]])
    high = np.round(np.maximum(open_, close) + 0.3 * rng.random(n), 2)
    low = np.round(np.minimum(open_, close) - 0.3 * rng.random(n), 2)
    df = pd.DataFrame({"time": pd.to_datetime(secs, unit="s"), "open": open_, "high": high,
                       "low": low, "close": close,
                       "tick_volume": rng.integers(10, 90, n), "spread": rng.integers(5, 25, n)})
    df.to_csv(path, index=False, date_format="%Y-%m-%d %H:%M:%S")
    return n


if __name__ == "__main__":
    print(generate(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 400), "bars")
