#!/usr/bin/env python3
"""Writes the strategy comparison data: generated bar tables and the signal frames that an
independent pandas computation of each strategy's rules gives them.

Run with Debian's interpreter: `/usr/bin/python3 testing/data/strategies/gen_strategy_cases.py`
(needs python3-pandas). The output is deterministic (seeded generator); the C++ tests read only
the files written here and never need Python.

Files (all comma-separated, one header line, times as epoch seconds of the bar clock, prices in
repr form so they read back exactly, expected distances to 13 significant digits, NaN written as
nan):
  bars_<tf>.csv   time,open,high,low,close  the bar tables
  <case>.csv      time,side,sl,tp,atr       the expected signal frame of one case
  cases.json      [{"case", "strategy", "params", "frames": {tf: file}, "expected": file}]

The tables: "base" M5 bars over about three weeks, whose first eight bars are an hour apart (so a
timeframe guessed from the first bars' spacing would be wrong), with missing bars, a missing
hour and weekends; M15 and H1 are resampled from them (left-closed buckets from midnight, empty
buckets dropped). "fast" M1 bars over a weekend, whose first bars are two minutes apart, with
missing minutes; M5 resampled from them. "cut": the base M5 and H1 tables from 07:00 of their
second day on (the opening range starts on the first row, before any H1 bar has closed). The alignment uses each entry table's real timeframe.
"""
import datetime
import json
import math
import os
import random

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
TF_MIN = {"M1": 1, "M5": 5, "M15": 15, "M30": 30, "H1": 60, "H4": 240, "D1": 1440}


# ---- bars ----
def walk(times, seed, start=2000.0):
    rng = random.Random(seed)
    rows = []
    price = start
    drift = 0.0
    for i, t in enumerate(times):
        if i % 150 == 0:
            drift = rng.choice([-0.25, -0.1, 0.0, 0.1, 0.25])
        o = price
        c = round(o + drift + rng.gauss(0, 1.2), 2)
        h = round(max(o, c) + abs(rng.gauss(0, 0.6)), 2)
        lo = round(min(o, c) - abs(rng.gauss(0, 0.6)), 2)
        rows.append((t, round(o, 2), h, lo, c))
        price = c
    df = pd.DataFrame(rows, columns=["time", "open", "high", "low", "close"])
    return df


def base_m5_times(seed):
    rng = random.Random(seed)
    start = datetime.datetime(2024, 3, 4)  # a Monday
    times = [start + datetime.timedelta(hours=h) for h in range(8)]
    t = start + datetime.timedelta(hours=8)
    end = start + datetime.timedelta(days=19)
    while t < end:
        wd = t.weekday()
        weekend = (wd == 4 and t.hour >= 22) or wd == 5 or (wd == 6 and t.hour < 22)
        quiet = t.day == 12 and t.hour == 14  # one missing hour
        if not weekend and not quiet and rng.random() > 0.03:
            times.append(t)
        t += datetime.timedelta(minutes=5)
    return times


def fast_m1_times(seed):
    rng = random.Random(seed)
    start = datetime.datetime(2024, 3, 8, 17, 0)  # a Friday
    times = [start + datetime.timedelta(minutes=2 * k) for k in range(7)]
    t = times[-1] + datetime.timedelta(minutes=1)
    end = datetime.datetime(2024, 3, 12, 9, 0)
    while t < end:
        wd = t.weekday()
        weekend = (wd == 4 and t.hour >= 22) or wd == 5 or (wd == 6 and t.hour < 22)
        if not weekend and rng.random() > 0.05:
            times.append(t)
        t += datetime.timedelta(minutes=1)
    return times


def resample(df, tf):
    g = df.set_index("time").resample(f"{TF_MIN[tf]}min", closed="left", label="left")
    out = pd.DataFrame({"open": g["open"].first(), "high": g["high"].max(),
                        "low": g["low"].min(), "close": g["close"].last()})
    return out.dropna().reset_index()


# ---- indicators (textbook pandas forms) ----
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


def bollinger(s, n=20, k=2.0):
    mid = s.rolling(n).mean()
    sd = s.rolling(n).std(ddof=0)
    return mid - k * sd, mid, mid + k * sd


# ---- alignment: as-of join on close times, entry timeframe given ----
def align(entry, entry_tf, higher, higher_tf, cols):
    h = pd.DataFrame({"_ct": higher["time"] + pd.Timedelta(minutes=TF_MIN[higher_tf])})
    for name, s in cols.items():
        h[name] = np.asarray(s, dtype=float)
    e = pd.DataFrame({"_ct": entry["time"] + pd.Timedelta(minutes=TF_MIN[entry_tf]),
                      "_i": np.arange(len(entry))})
    m = pd.merge_asof(e.sort_values("_ct"), h.sort_values("_ct"), on="_ct",
                      direction="backward", allow_exact_matches=True)
    return m.sort_values("_i")[list(cols)].reset_index(drop=True)


def empty(entry):
    return pd.DataFrame({"time": entry["time"], "side": 0, "sl": 0.0, "tp": 0.0, "atr": 0.0})


def hours(t):
    return t.dt.hour + t.dt.minute / 60


def first_per_day(side, day):
    fb = (side == 1) & ((side == 1).astype(int).groupby(day).cumsum() == 1)
    fs = (side == -1) & ((side == -1).astype(int).groupby(day).cumsum() == 1)
    return np.where(fb, 1, np.where(fs, -1, 0))


def clip_missing(x, lo, hi):
    """x clipped into [lo, hi] row by row; a missing bound gives a missing value (pandas' clip
    would take it as no bound: a distance scaled by a missing ATR is missing)."""
    return x.clip(lower=lo, upper=hi).where(lo.notna() & hi.notna())


def day_range(df, take):
    day = df["time"].dt.date
    hi = df["high"].where(take).groupby(day).cummax().ffill()
    lo = df["low"].where(take).groupby(day).cummin().ffill()
    return hi, lo


# ---- the strategies, each from its rules ----
def session_breakout(f, p):
    df = f["M5"]
    out = empty(df)
    h = hours(df["time"])
    take = (h >= p.get("range_start", 0)) & (h < p.get("range_end", 7))
    rh, rl = day_range(df, take)
    a = atr(df, 14)
    size = rh - rl
    trade = (h >= p.get("trade_start", 7)) & (h < p.get("trade_end", 11))
    lim_hi = p.get("max_range_atr", 6.0) * a
    lim_lo = p.get("min_range_atr", 1.0) * a
    c = df["close"]
    buy = trade & (c > rh) & (size <= lim_hi) & (size >= lim_lo)
    sell = trade & (c < rl) & (size <= lim_hi) & (size >= lim_lo)
    if p.get("ema_filter"):
        e = ema(c, p["ema_filter"])
        buy &= c > e
        sell &= c < e
    raw = pd.Series(np.where(buy, 1, np.where(sell, -1, 0)), index=df.index)
    out["side"] = first_per_day(raw, df["time"].dt.date)
    sl = np.minimum(p.get("sl_atr", 1.5) * a,
                    np.maximum(p.get("sl_range_frac", 0.5) * size, p.get("min_sl_atr", 0.8) * a))
    out["atr"] = a
    out["sl"] = sl
    out["tp"] = sl * p.get("rr", 1.5)
    return out


def pullback(f, p):
    m5, m15 = f["M5"], f["M15"]
    out = empty(m5)
    al = align(m5, "M5", m15, "M15", {"e21": ema(m15["close"], 21), "e55": ema(m15["close"], 55),
                                      "c15": m15["close"], "adx15": adx(m15, 14)})
    trend = np.where((al.c15 > al.e55) & (al.e21 > al.e55), 1,
                     np.where((al.c15 < al.e55) & (al.e21 < al.e55), -1, 0))
    if p.get("adx_min"):
        trend = np.where(al.adx15 >= p["adx_min"], trend, 0)
    if p.get("h1_align") and "H1" in f:
        h1 = f["H1"]
        hh = align(m5, "M5", h1, "H1", {"c": h1["close"], "e50": ema(h1["close"], 50)})
        ok = ((trend == 1) & (hh.c > hh.e50)) | ((trend == -1) & (hh.c < hh.e50))
        trend = np.where(ok, trend, 0)
    c = m5["close"]
    e20, r7, a = ema(c, 20), rsi(c, 7), atr(m5, 14)
    lo2, hi2 = m5["low"].rolling(3).min(), m5["high"].rolling(3).max()
    r_prev = r7.shift(1)
    tol = p.get("pullback_atr", 0.1) * a
    rb, rs_ = p.get("rsi_buy", 40), p.get("rsi_sell", 60)
    buy = (trend == 1) & (lo2 <= e20 + tol) & (c > e20) & (r_prev < rb) & (r7 >= rb)
    sell = (trend == -1) & (hi2 >= e20 - tol) & (c < e20) & (r_prev > rs_) & (r7 <= rs_)
    out["side"] = np.where(buy, 1, np.where(sell, -1, 0))
    out["atr"] = a
    out["sl"] = p.get("sl_atr", 1.0) * a
    out["tp"] = p.get("tp_atr", 1.2) * a
    return out


def momentum(f, p):
    m1, m5 = f["M1"], f["M5"]
    out = empty(m1)
    c = m1["close"]
    e9, e21 = ema(c, 9), ema(c, 21)
    a5 = align(m1, "M1", m5, "M5", {"atr": atr(m5, 14)})["atr"]
    out["side"] = np.where((c > e9) & (e9 > e21), 1, np.where((c < e9) & (e9 < e21), -1, 0))
    out["atr"] = a5
    out["sl"] = p.get("sl_atr", 1.0) * a5
    out["tp"] = p.get("tp_atr", 1.0) * a5
    return out


def mean_reversion(f, p):
    m5, m15 = f["M5"], f["M15"]
    out = empty(m5)
    al = align(m5, "M5", m15, "M15", {"adx15": adx(m15, 14)})
    calm = al["adx15"] <= p.get("adx_max", 20)
    c = m5["close"]
    lo_b, mid, hi_b = bollinger(c, p.get("bb_n", 20), p.get("bb_k", 2.0))
    r = rsi(c, p.get("rsi_n", 7))
    a = atr(m5, 14)
    prev_c = c.shift(1)
    buy = calm & (prev_c < lo_b.shift(1)) & (c > lo_b) & (r < p.get("rsi_buy_max", 45))
    sell = calm & (prev_c > hi_b.shift(1)) & (c < hi_b) & (r > p.get("rsi_sell_min", 55))
    out["side"] = np.where(buy, 1, np.where(sell, -1, 0))
    out["atr"] = a
    out["sl"] = p.get("sl_atr", 1.5) * a
    out["tp"] = np.maximum((mid - c).abs(), p.get("min_tp_atr", 0.6) * a)
    return out


def trend_pullback_m15(f, p):
    m15, h1 = f["M15"], f["H1"]
    out = empty(m15)
    hc = h1["close"]
    hh = align(m15, "M15", h1, "H1", {"c": hc, "e20": ema(hc, 20), "e50": ema(hc, 50),
                                      "e200": ema(hc, 200), "adx": adx(h1, 14)})
    amin = p.get("adx_min", 20)
    up = (hh.c > hh.e50) & (hh.e20 > hh.e50) & (hh.e50 > hh.e200) & (hh.adx >= amin)
    dn = (hh.c < hh.e50) & (hh.e20 < hh.e50) & (hh.e50 < hh.e200) & (hh.adx >= amin)
    c, o = m15["close"], m15["open"]
    e20, a = ema(c, 20), atr(m15, 14)
    tol = p.get("pullback_atr", 0.2) * a
    touched_lo = m15["low"].rolling(2).min() <= e20 + tol
    touched_hi = m15["high"].rolling(2).max() >= e20 - tol
    buy = up & touched_lo & (c > o) & (c > e20)
    sell = dn & touched_hi & (c < o) & (c < e20)
    n = p.get("swing_n", 3)
    sw_lo, sw_hi = m15["low"].rolling(n).min(), m15["high"].rolling(n).max()
    pad = p.get("sl_pad_atr", 0.2) * a
    sl = pd.Series(np.where(buy, (c - sw_lo) + pad, np.where(sell, (sw_hi - c) + pad, 0.0)))
    sl = clip_missing(sl, p.get("min_sl_atr", 0.8) * a, p.get("max_sl_atr", 2.5) * a)
    out["side"] = np.where(buy, 1, np.where(sell, -1, 0))
    out["atr"] = a
    out["sl"] = sl
    out["tp"] = sl * p.get("rr", 1.5)
    return out


def orb(f, p):
    m5, h1 = f["M5"], f["H1"]
    out = empty(m5)
    h = hours(m5["time"])
    sh, eh = p.get("start_hour", 7), p.get("end_hour", 12)
    rng_len = p.get("range_min", 60) / 60
    rhi, rlo = day_range(m5, (h >= sh) & (h < sh + rng_len))
    ha = align(m5, "M5", h1, "H1", {"atr": atr(h1, 14), "e": ema(h1["close"], p.get("ema", 50))})
    a1 = ha["atr"]
    rng = rhi - rlo
    c = m5["close"]
    win = (h >= sh + rng_len) & (h < eh)
    ok = (rng >= p.get("min_range_atr", 0.3) * a1) & (rng <= p.get("max_range_atr", 2.5) * a1)
    buy = win & ok & (c > rhi)
    sell = win & ok & (c < rlo)
    if p.get("ema_filter"):
        buy &= c > ha["e"]
        sell &= c < ha["e"]
    side = pd.Series(np.where(buy, 1, np.where(sell, -1, 0)), index=m5.index)
    out["side"] = first_per_day(side, m5["time"].dt.date)
    sl = clip_missing(rng * p.get("sl_range_frac", 0.5), p.get("min_sl_atr", 0.5) * a1,
                      p.get("max_sl_atr", 1.5) * a1)
    out["atr"] = atr(m5, 14)
    out["sl"] = sl
    out["tp"] = sl * p.get("rr", 3.0)
    return out


def ema_basket(f, p):
    df = f[p.get("tf", "M5")]
    out = empty(df)
    c, o, hi, lo = (df[k].to_numpy() for k in ("close", "open", "high", "low"))
    e14, e18, e24 = (ema(df["close"], k).to_numpy() for k in (14, 18, 24))
    a = atr(df, 14)
    above = (c > e14) & (c > e18) & (c > e24)
    below = (c < e14) & (c < e18) & (c < e24)
    slope = ((pd.Series(e18) - pd.Series(e18).shift(3)) / a.replace(0, np.nan)).to_numpy()
    prev_above = np.concatenate([[False], above[:-1]])
    prev_below = np.concatenate([[False], below[:-1]])
    cross_up, cross_dn = above & ~prev_above, below & ~prev_below
    ms, window = p.get("min_slope", 0.15), p.get("window", 2)
    side = np.zeros(len(df), dtype=int)
    state, level, pulls, win_left = 0, 0.0, 0, 0
    for i in range(1, len(df)):
        if state == 0:
            if cross_up[i] and slope[i] >= ms:
                state, level, pulls = 1, hi[i], 0
            elif cross_dn[i] and slope[i] <= -ms:
                state, level, pulls = -1, lo[i], 0
        elif state == 1:
            if cross_dn[i] or c[i] < e24[i]:
                state = 0
                continue
            if win_left == 0:
                if c[i] < o[i]:
                    pulls += 1
                    win_left = window
                elif pulls == 0:
                    level = max(level, hi[i])
            else:
                win_left -= 1
                if c[i] > level:
                    side[i], state = 1, 0
                elif win_left == 0:
                    state = 0
        else:
            if cross_up[i] or c[i] > e24[i]:
                state = 0
                continue
            if win_left == 0:
                if c[i] > o[i]:
                    pulls += 1
                    win_left = window
                elif pulls == 0:
                    level = min(level, lo[i])
            else:
                win_left -= 1
                if c[i] < level:
                    side[i], state = -1, 0
                elif win_left == 0:
                    state = 0
    out["side"] = side
    out["atr"] = a
    out["sl"] = p.get("sl_atr", 2.5) * a
    out["tp"] = p.get("tp_atr", 6.0) * a
    return out


def donchian(f, p):
    df = f[p.get("tf", "H1")]
    out = empty(df)
    n = p.get("n", 24)
    hi = df["high"].shift(1).rolling(n).max()
    lo = df["low"].shift(1).rolling(n).min()
    a = atr(df, 14)
    e = ema(df["close"], p.get("ema", 200))
    c = df["close"]
    buy, sell = c > hi, c < lo
    if p.get("ema_filter", True):
        buy &= c > e
        sell &= c < e
    if p.get("adx_min"):
        ax = adx(df, 14)
        buy &= ax >= p["adx_min"]
        sell &= ax >= p["adx_min"]
    out["side"] = np.where(buy, 1, np.where(sell, -1, 0))
    out["atr"] = a
    out["sl"] = p.get("sl_atr", 2.0) * a
    out["tp"] = p.get("tp_atr", 6.0) * a
    return out


def with_tf(fn, tf):
    return lambda f, p: fn(f, {**p, "tf": tf})


REF = {
    "session_breakout": session_breakout, "pullback": pullback, "momentum": momentum,
    "mean_reversion": mean_reversion, "trend_pullback_m15": trend_pullback_m15, "orb": orb,
    "ema_basket": ema_basket, "ema_basket_m15": with_tf(ema_basket, "M15"),
    "donchian": donchian, "donchian_m15": with_tf(donchian, "M15"),
}

# (case name, strategy, params, frames)
BASE = {"M5": "bars_base_m5.csv", "M15": "bars_base_m15.csv", "H1": "bars_base_h1.csv"}
FAST = {"M1": "bars_fast_m1.csv", "M5": "bars_fast_m5.csv"}
CUT = {"M5": "bars_cut_m5.csv", "H1": "bars_cut_h1.csv"}
CASES = [
    ("session_breakout_defaults", "session_breakout", {}, BASE),
    ("session_breakout_filtered", "session_breakout",
     {"ema_filter": 50, "range_start": 1.5, "range_end": 6, "trade_start": 6, "trade_end": 14,
      "min_range_atr": 0.5, "max_range_atr": 12, "rr": 2}, BASE),
    ("pullback_defaults", "pullback", {}, BASE),
    ("pullback_filtered", "pullback", {"adx_min": 18, "h1_align": True, "rsi_buy": 45,
                                       "rsi_sell": 55, "pullback_atr": 0.3}, BASE),
    ("momentum_defaults", "momentum", {}, FAST),
    ("momentum_scaled", "momentum", {"sl_atr": 1.5, "tp_atr": 2}, FAST),
    ("mean_reversion_defaults", "mean_reversion", {}, BASE),
    ("mean_reversion_wide", "mean_reversion", {"adx_max": 35, "bb_n": 14, "bb_k": 1.5,
                                               "rsi_n": 5, "min_tp_atr": 1.0}, BASE),
    ("trend_pullback_m15_defaults", "trend_pullback_m15", {}, BASE),
    ("trend_pullback_m15_loose", "trend_pullback_m15", {"adx_min": 10, "swing_n": 5,
                                                        "pullback_atr": 0.5, "rr": 2.0}, BASE),
    ("orb_defaults", "orb", {}, BASE),
    ("orb_cut", "orb", {}, CUT),
    ("orb_filtered", "orb", {"ema_filter": True, "ema": 20, "start_hour": 8.5, "range_min": 45,
                             "end_hour": 16, "min_range_atr": 0.2, "max_range_atr": 4}, BASE),
    ("ema_basket_defaults", "ema_basket", {}, BASE),
    ("ema_basket_window3", "ema_basket", {"min_slope": 0.1, "window": 3}, BASE),
    ("ema_basket_m15_defaults", "ema_basket_m15", {"tf": "M5"}, BASE),
    ("donchian_defaults", "donchian", {}, BASE),
    ("donchian_unfiltered", "donchian", {"ema_filter": False, "n": 12, "adx_min": 25}, BASE),
    ("donchian_m15_defaults", "donchian_m15", {"tf": "H1", "n": 20}, BASE),
]


def fmt(x, digits=None):
    if isinstance(x, (bool, np.bool_)):
        return str(int(x))
    if isinstance(x, (int, np.integer)):
        return str(int(x))
    x = float(x)
    if math.isnan(x):
        return "nan"
    return repr(x) if digits is None else "%.*g" % (digits, x)


def write_table(df, name, cols, digits=None):
    with open(os.path.join(HERE, name), "w") as fh:
        fh.write(",".join(cols) + "\n")
        for row in df[cols].itertuples(index=False):
            vals = []
            for c, v in zip(cols, row):
                vals.append(str(int(pd.Timestamp(v).timestamp())) if c == "time" else fmt(v, digits))
            fh.write(",".join(vals) + "\n")


def main():
    base = walk(base_m5_times(7), 11)
    fast = walk(fast_m1_times(8), 12)
    tables = {
        "bars_base_m5.csv": base, "bars_base_m15.csv": resample(base, "M15"),
        "bars_base_h1.csv": resample(base, "H1"),
        "bars_fast_m1.csv": fast, "bars_fast_m5.csv": resample(fast, "M5"),
    }
    # A history that starts at 07:00 of its second day: the opening range begins on the first
    # row, an hour before the first H1 bar closes.
    cut = pd.Timestamp(2024, 3, 5, 7)
    for tf in ("m5", "h1"):
        t = tables[f"bars_base_{tf}.csv"]
        tables[f"bars_cut_{tf}.csv"] = t[t["time"] >= cut].reset_index(drop=True)
    for name, df in tables.items():
        write_table(df, name, ["time", "open", "high", "low", "close"])
    manifest = []
    for case, strat, params, frames in CASES:
        f = {tf: tables[file] for tf, file in frames.items()}
        out = REF[strat](f, params)
        assert len(out) == len(f[{"momentum": "M1", "trend_pullback_m15": "M15",
                                  "ema_basket_m15": "M15", "donchian_m15": "M15"}
                                 .get(strat, "H1" if strat == "donchian" else "M5")])
        write_table(out, case + ".csv", ["time", "side", "sl", "tp", "atr"], 13)
        manifest.append({"case": case, "strategy": strat, "params": params, "frames": frames,
                         "expected": case + ".csv"})
        print(f"{case}: {len(out)} rows, {(out.side == 1).sum()} buys, {(out.side == -1).sum()} sells")
    with open(os.path.join(HERE, "cases.json"), "w") as fh:
        json.dump(manifest, fh, indent=1)
        fh.write("\n")
    for name, df in tables.items():
        print(name, len(df))


if __name__ == "__main__":
    main()
