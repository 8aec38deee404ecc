#!/usr/bin/env python3
"""Writes indicator_cases.json: small fixed bar tables and the indicator values pandas gives them.

Run with Debian's interpreter: `/usr/bin/python3 testing/data/gen_indicator_cases.py` (needs
python3-pandas). The output is deterministic: the tables come from a seeded generator and are
stored with the values, so the C++ tests never need Python.

Layout of the JSON (NaN written as null; floats in repr form, so they read back exactly):
  "tables":    name -> {"time": [epoch seconds], "open", "high", "low", "close": [prices]}
  "series":    [{"table", "fn", "args", "out"}]  fn one of ema, rsi, atr, macd_hist, adx, where
               "out" is one series, or bollinger, where "out" is [lower, mid, upper]
  "bollinger_exact": [{"table", "n", "k", "out": [lower, mid, upper]}]  the bands from exact
               rational window sums (mid and the deviation correctly rounded), no pandas involved
  "snapshots": [{"table", "rows", "digits", "record"}]  the summary of the first `rows` rows
  "rounding":  [[x, digits, round(x, digits)]]  CPython's own round()

The pandas formulas below are the textbook forms: exponential means with ewm(adjust=False)
(span n, or alpha 1/n for Wilder means), rolling mean and std(ddof=0), diff, shift, clip,
replace and fillna, and a row-wise max over the three true-range terms.
"""
import datetime
import decimal
import json
import math
import os
import random
from fractions import Fraction

import numpy as np
import pandas as pd

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "indicator_cases.json")
NAN = float("nan")


# ---- reference indicators (pandas) ----
def ema(s, n):
    return s.ewm(span=n, adjust=False).mean()


def wilder(s, n):
    return s.ewm(alpha=1.0 / n, adjust=False).mean()


def rsi(close, n=14):
    d = close.diff()
    up = wilder(d.clip(lower=0), n)
    dn = wilder(-d.clip(upper=0), n)
    rs = up / dn.replace(0, np.nan)
    return (100 - 100 / (1 + rs)).fillna(50)


def true_range(df):
    pc = df["close"].shift(1)
    parts = [df["high"] - df["low"], (df["high"] - pc).abs(), (df["low"] - pc).abs()]
    return pd.concat(parts, axis=1).max(axis=1)


def atr(df, n=14):
    return wilder(true_range(df), n)


def macd_hist(close):
    line = ema(close, 12) - ema(close, 26)
    return line - ema(line, 9)


def adx(df, n=14):
    h, l = df["high"], df["low"]
    up = h - h.shift(1)
    dn = l.shift(1) - l
    plus = pd.Series(np.where((up > dn) & (up > 0), up, 0.0), index=df.index)
    minus = pd.Series(np.where((dn > up) & (dn > 0), dn, 0.0), index=df.index)
    atr_s = wilder(true_range(df), n).replace(0, np.nan)
    pdi = 100 * wilder(plus, n) / atr_s
    mdi = 100 * wilder(minus, n) / atr_s
    dx = ((pdi - mdi).abs() / (pdi + mdi).replace(0, np.nan)) * 100
    return wilder(dx, n).fillna(0)


def bollinger(close, n=20, k=2.0):
    mid = close.rolling(n).mean()
    sd = close.rolling(n).std(ddof=0)
    return mid - k * sd, mid, mid + k * sd


def bollinger_exact(values, n, k):
    """Bands from exact rational window statistics: mid and sd are each correctly rounded."""
    decimal.getcontext().prec = 60
    lower, mid, upper = [], [], []
    for t in range(len(values)):
        window = values[t - n + 1:t + 1] if t >= n - 1 else []
        if n == 0 or len(window) < n or any(math.isnan(v) for v in window):
            lower.append(NAN), mid.append(NAN), upper.append(NAN)
            continue
        m = sum(Fraction(v) for v in window) / n
        var = sum((Fraction(v) - m) ** 2 for v in window) / n
        sd = float((decimal.Decimal(var.numerator) / decimal.Decimal(var.denominator)).sqrt())
        m = float(m)
        lower.append(m - k * sd), mid.append(m), upper.append(m + k * sd)
    return [lower, mid, upper]


# ---- reference snapshot ----
def snapshot(df, digits):
    c = df["close"]
    e20, e50, e200 = ema(c, 20), ema(c, 50), ema(c, 200)
    r, a, h = rsi(c), atr(df), macd_hist(c)
    last = len(df) - 1
    prev = last - 1 if last >= 1 else last
    price, atr_v = float(c.iloc[last]), float(a.iloc[last])
    if price > e50.iloc[last] > e200.iloc[last] and e20.iloc[last] > e50.iloc[last]:
        trend = "up"
    elif price < e50.iloc[last] < e200.iloc[last] and e20.iloc[last] < e50.iloc[last]:
        trend = "down"
    else:
        trend = "range"
    window = df.iloc[max(last - 20, 0):last]
    hi20, lo20 = float(window["high"].max()), float(window["low"].min())
    candles = [{"o": round(float(row.open), digits), "h": round(float(row.high), digits),
                "l": round(float(row.low), digits), "c": round(float(row.close), digits)}
               for row in df.iloc[-6:].itertuples()]
    dist = 0.0 if atr_v == 0 else round((price - float(e50.iloc[last])) / atr_v, 2)
    stamp = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(df["time"].iloc[last]))
    return {
        "close": round(price, digits),
        "trend": trend,
        "ema20": round(float(e20.iloc[last]), digits),
        "ema50": round(float(e50.iloc[last]), digits),
        "ema200": round(float(e200.iloc[last]), digits),
        "rsi14": round(float(r.iloc[last]), 1),
        "rsi14_prev": round(float(r.iloc[prev]), 1),
        "atr14": round(atr_v, digits),
        "macd_hist": round(float(h.iloc[last]), digits + 2),
        "macd_hist_prev": round(float(h.iloc[prev]), digits + 2),
        "high_20": round(hi20, digits),
        "low_20": round(lo20, digits),
        "dist_ema50_atr": dist,
        "last_6_candles": candles,
        "bar_time": stamp.strftime("%Y-%m-%d %H:%M:%S"),
    }


# ---- fixed tables ----
def table_from_closes(closes, rng, spread, decimals, start=1704067200, step=300):
    opens = [closes[0]] + closes[:-1]
    rows = {"time": [], "open": [], "high": [], "low": [], "close": []}
    for i, (o, c) in enumerate(zip(opens, closes)):
        hi = round(max(o, c) + rng.uniform(0, spread), decimals)
        lo = round(min(o, c) - rng.uniform(0, spread), decimals)
        rows["time"].append(start + i * step)
        rows["open"].append(o), rows["high"].append(hi)
        rows["low"].append(lo), rows["close"].append(c)
    return rows


def walk(rng, count, start, vol, decimals, drift=0.0):
    price, out = start, []
    for _ in range(count):
        price = round(price + drift + rng.gauss(0, vol), decimals)
        out.append(price)
    return out


def make_tables():
    rng = random.Random(20240101)
    t = {}
    # a gold-like M5 series: trends both ways, 2 decimals
    t["walk"] = table_from_closes(walk(rng, 320, 2030.0, 1.2, 2), rng, 0.8, 2)
    # a quiet currency pair, 5 decimals, prices close together (hard for rolling deviations)
    t["quiet"] = table_from_closes(walk(rng, 120, 1.08765, 0.00004, 5), rng, 0.00003, 5)
    # the first three bars missing entirely
    lead = table_from_closes(walk(rng, 40, 150.0, 0.3, 3), rng, 0.2, 3)
    for col in ("open", "high", "low", "close"):
        lead[col][:3] = [NAN] * 3
    t["leading_nan"] = lead
    # one bar missing in the middle, and one close missing two bars later
    mid = table_from_closes(walk(rng, 40, 150.0, 0.3, 3), rng, 0.2, 3)
    for col in ("open", "high", "low", "close"):
        mid[col][15] = NAN
    mid["close"][17] = NAN
    t["interior_nan"] = mid
    # flat bars: high = low = close, all equal (1.1 is not a binary fraction)
    t["constant"] = {"time": [1704067200 + 60 * i for i in range(30)],
                     **{col: [1.1] * 30 for col in ("open", "high", "low", "close")}}
    # closes that never fall, then closes that always fall
    up = [100.0 + 0.25 * i for i in range(30)]
    t["rising"] = table_from_closes(up, rng, 0.1, 2)
    t["falling"] = table_from_closes(up[::-1], rng, 0.1, 2)
    # high rises exactly as much as the low falls on every bar: no directional movement
    t["equal_moves"] = {"time": [1704067200 + 60 * i for i in range(30)],
                        "open": [10.0] * 30, "close": [10.0] * 30,
                        "high": [10.0 + 0.25 * i for i in range(30)],
                        "low": [10.0 - 0.25 * i for i in range(30)]}
    t["one_row"] = {"time": [1704067200], "open": [1.2], "high": [1.3], "low": [1.1],
                    "close": [1.25]}
    return t


CALLS = [
    ("ema", [1]), ("ema", [9]), ("ema", [20]), ("ema", [200]),
    ("rsi", [14]), ("rsi", [7]), ("rsi", [1]),
    ("atr", [14]), ("atr", [1]),
    ("macd_hist", []),
    ("adx", [14]), ("adx", [3]),
    ("bollinger", [20, 2.0]), ("bollinger", [5, 0.0]), ("bollinger", [1, 2.0]),
]


def run(fn, df, args):
    c = df["close"]
    if fn == "ema":
        return ema(c, *args)
    if fn == "rsi":
        return rsi(c, *args)
    if fn == "atr":
        return atr(df, *args)
    if fn == "macd_hist":
        return macd_hist(c)
    if fn == "adx":
        return adx(df, *args)
    return [list(x) for x in bollinger(c, *args)]


def rounding_cases():
    rng = random.Random(7)
    cases = [(0.125, 2), (0.375, 2), (2.675, 2), (2.5, 0), (3.5, 0), (-2.5, 0), (-0.04, 1),
             (0.5, 0), (1.5, 0), (1.0049999999999999, 2), (1.005, 2), (2030.125, 2),
             (1.087655, 5), (0.000125, 5), (-0.000125, 5), (1e-20, 3), (4503599627370495.5, 0),
             (123456.78125, 4), (1.15, 1), (1.25, 1), (-1.25, 1), (49.95, 1), (69.95, 1)]
    for _ in range(400):
        d = rng.randint(0, 8)
        q = rng.randint(-10 ** 7, 10 ** 7)
        x = (q + rng.choice([0.5, 0.5, rng.random()])) / 10 ** d  # many near-ties
        cases.append((x, d))
    return [[x, d, round(x, d)] for x, d in cases]


def clean(v):
    if isinstance(v, float):
        return None if math.isnan(v) else v
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [clean(x) for x in v]
    if isinstance(v, pd.Series):
        return clean([float(x) for x in v])
    return v


def main():
    tables = make_tables()
    frames = {name: pd.DataFrame(cols) for name, cols in tables.items()}
    series = [{"table": name, "fn": fn, "args": args, "out": run(fn, df, args)}
              for name, df in frames.items() for fn, args in CALLS]
    exact = [{"table": name, "n": n, "k": k,
              "out": bollinger_exact(tables[name]["close"], n, k)}
             for name in ("walk", "quiet", "constant", "interior_nan") for n, k in [(20, 2.0)]]
    snaps = []
    for name, rows, digits in [("walk", 320, 2), ("walk", 10, 2), ("walk", 3, 2), ("walk", 320, 0),
                               ("walk", 250, 3), ("quiet", 120, 5), ("constant", 30, 5),
                               ("rising", 30, 2), ("falling", 30, 2), ("one_row", 1, 2)]:
        df = frames[name].iloc[:rows].reset_index(drop=True)
        snaps.append({"table": name, "rows": rows, "digits": digits,
                      "record": snapshot(df, digits)})
    doc = {"tables": tables, "series": series, "bollinger_exact": exact, "snapshots": snaps,
           "rounding": rounding_cases()}
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump(clean(doc), f, allow_nan=False)
        f.write("\n")


if __name__ == "__main__":
    main()
