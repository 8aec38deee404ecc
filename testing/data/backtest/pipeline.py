"""A plain pandas implementation of the backtest pipeline (load, resample, strategy, trade
simulation, statistics, portfolio), written from the same rules as the C++ backtester and used
as its independent reference: gen_backtest_cases.py writes the test data with it and
bench/backtest_vs_pandas.py times it against the `backtest` program.

Needs Debian's python3-pandas; run with /usr/bin/python3.
"""
import importlib.util
import math
import os

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
TF_MIN = {"M1": 1, "M5": 5, "M15": 15, "M30": 30, "H1": 60, "H4": 240, "D1": 1440}
PRICES = ["bo", "bh", "bl", "bc", "ao", "ah", "al", "ac"]


def _strategies():
    path = os.path.join(HERE, "..", "strategies", "gen_strategy_cases.py")
    spec = importlib.util.spec_from_file_location("gen_strategy_cases", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


STRATEGY_MODULE = _strategies()
# The strategies the reference runs: entry timeframe and the tables built (donchian is run on
# M5 bars through its `tf` parameter).
STRATEGIES = {"session_breakout": (STRATEGY_MODULE.session_breakout, "M5", ["M5"]),
              "donchian": (STRATEGY_MODULE.donchian, "M5", ["M5"])}


# ---- history tables ----
def _finish(df):
    df = df.sort_values("time", kind="stable").drop_duplicates("time", keep="first")
    df = df.reset_index(drop=True)
    for c in PRICES:
        df[c] = df[c].astype("float64")
    return df[["time"] + PRICES]


def load_mt5_export(path, point):
    df = pd.read_csv(path)
    out = pd.DataFrame({"time": pd.to_datetime(df["time"], format="%Y-%m-%d %H:%M:%S")})
    s = df["spread"].astype("float64") * point
    for b, a, c in (("bo", "ao", "open"), ("bh", "ah", "high"), ("bl", "al", "low"),
                    ("bc", "ac", "close")):
        v = df[c].astype("float64")
        out[b] = v
        out[a] = v + s
    return _finish(out)


def resample(m1, tf):
    rule = f"{TF_MIN[tf]}min"
    x = m1.set_index("time")
    r = x.resample(rule, origin="start_day", closed="left", label="left")
    out = pd.DataFrame({
        "open": r["bo"].first(), "high": r["bh"].max(), "low": r["bl"].min(),
        "close": r["bc"].last(),
        "spread": (x["ac"] - x["bc"]).resample(rule, origin="start_day").median(),
        "bars": r["bc"].count()})
    out = out.dropna(subset=["open", "high", "low", "close", "spread"])
    out = out[out["bars"] > 0]
    out.index.name = "time"
    return out.reset_index()


# ---- trailing rule ----
TRAIL_DEFAULT = {"steps": [[0.5, 0.0], [1.0, 0.5], [1.5, 1.0]], "trail_after_r": 1.5,
                 "trail_gap_r": 0.5}


def trail_sl(is_buy, entry, initial_sl, price, current_sl, spread, cfg):
    cfg = cfg or TRAIL_DEFAULT
    risk = abs(entry - initial_sl)
    if risk <= 0:
        return None, 0.0, None
    gain = (price - entry) / risk if is_buy else (entry - price) / risk
    lock = None
    for reach, locked in cfg.get("steps", TRAIL_DEFAULT["steps"]):
        if gain >= reach:
            lock = locked if lock is None else max(lock, locked)
    if gain >= cfg.get("trail_after_r", 1.5):
        lock = max(lock if lock is not None else 0.0, gain - cfg.get("trail_gap_r", 0.5))
    if lock is None:
        return None, gain, None
    off = max(lock * risk, spread)
    target = entry + off if is_buy else entry - off
    if current_sl:
        if is_buy and target <= current_sl + 1e-12:
            return None, gain, lock
        if not is_buy and target >= current_sl - 1e-12:
            return None, gain, lock
    return target, gain, lock


# ---- simulation ----
def default_rules(**kw):
    r = {"sessions": [(0, 24)], "friday_stop_utc": 18, "max_spread_atr": 0.3, "max_hold_min": 45,
         "trail": None, "max_trades_per_day": 100, "sizing": "fixed", "volume": 0.01,
         "risk_usd": 2.0, "max_volume": 1.0, "slippage": 0.0, "partial": None, "guard": None}
    r.update(kw)
    return r


def default_spec(**kw):
    s = {"contract": 100.0, "digits": 2, "volume_min": 0.01, "volume_step": 0.01,
         "commission_per_lot": 0.0}
    s.update(kw)
    return s


def simulate(m1, signals, entry_tf, spec, rules, symbol=""):
    tfm = TF_MIN[entry_tf]
    times = m1["time"].values
    N = len(times)
    bo, bh, bl, bc = (m1[c].to_numpy() for c in ("bo", "bh", "bl", "bc"))
    ao, ah, al, ac = (m1[c].to_numpy() for c in ("ao", "ah", "al", "ac"))
    sig = signals[signals["side"] != 0]
    close_t = (sig["time"] + pd.Timedelta(minutes=tfm)).values
    j0s = np.searchsorted(times, close_t, side="left")
    contract, step, vmin = spec["contract"], spec["volume_step"], spec["volume_min"]
    comm = spec["commission_per_lot"]
    busy_until, day_count, rows = -1, {}, []
    minute = np.timedelta64(60, "s")
    for k, (_, s) in enumerate(sig.iterrows()):
        j0 = int(j0s[k])
        if j0 >= N or j0 <= busy_until:
            continue
        ts = pd.Timestamp(times[j0])
        hour = ts.hour + ts.minute / 60
        if ts.weekday() >= 5:
            continue
        if ts.weekday() == 4 and ts.hour >= rules["friday_stop_utc"]:
            continue
        if not any(a <= hour < b for a, b in rules["sessions"]):
            continue
        if day_count.get(ts.date(), 0) >= rules["max_trades_per_day"]:
            continue
        if (times[j0] - close_t[k]) / minute > tfm:
            continue
        side = int(s["side"])
        sl_d, tp_d, a = float(s["sl"]), float(s["tp"]), float(s["atr"])
        if not (math.isfinite(sl_d) and sl_d > 0 and math.isfinite(tp_d) and tp_d > 0
                and math.isfinite(a) and a > 0):
            continue
        spread = ao[j0] - bo[j0]
        if not math.isfinite(spread) or spread > rules["max_spread_atr"] * a:
            continue
        if side == 1:
            entry = ao[j0] + rules["slippage"]
            stop, target = entry - sl_d, entry + tp_d
        else:
            entry = bo[j0] - rules["slippage"]
            stop, target = entry + sl_d, entry - tp_d
        vol = rules["volume"]
        if rules["sizing"] == "risk":
            per_lot = sl_d * contract
            vol = math.floor(rules["risk_usd"] / per_lot / step) * step
            vol = min(max(vol, vmin), rules["max_volume"])
        cur_sl, vol_left, realized, part_done = stop, vol, 0.0, False
        hold = rules["max_hold_min"]
        exit_bar = None
        g, part = rules["guard"], rules["partial"]
        for j in range(j0, min(N, j0 + hold + 2)):
            if j > j0 and (times[j] - times[j - 1]) / minute > 120:
                exit_bar, exit_p, reason = j - 1, (bc[j - 1] if side == 1 else ac[j - 1]), "gap"
                break
            if side == 1:
                if bl[j] <= cur_sl:
                    exit_bar, exit_p, reason = j, min(cur_sl, bo[j]) - rules["slippage"], "sl"
                    break
                if bh[j] >= target:
                    exit_bar, exit_p, reason = j, max(target, bo[j]), "tp"
                    break
            else:
                if ah[j] >= cur_sl:
                    exit_bar, exit_p, reason = j, max(cur_sl, ao[j]) + rules["slippage"], "sl"
                    break
                if al[j] <= target:
                    exit_bar, exit_p, reason = j, min(target, ao[j]), "tp"
                    break
            price = bc[j] if side == 1 else ac[j]
            spr = ac[j] - bc[j]
            elapsed = (times[j] - times[j0]) / minute + 1
            if elapsed >= hold:
                exit_bar, exit_p, reason = j, price, "time"
                break
            if g:
                cost = 2 * comm * vol
                net = (price - entry) * side * contract * vol_left + realized - cost
                if g.get("exit_usd") and net >= g["exit_usd"]:
                    exit_bar, exit_p, reason = j, price, "guard_exit"
                    break
                if net >= g["on_usd"]:
                    st = float(g.get("step_usd") or 0)
                    lock = g["keep_usd"] + int((net - g["on_usd"]) / st) * st if st > 0 \
                        else g["keep_usd"]
                    if g.get("keep_pct"):
                        lock = max(lock, net * g["keep_pct"] / 100)
                    gsl = entry + side * (lock + cost - realized) / (contract * vol_left)
                    if (side == 1 and gsl > cur_sl) or (side == -1 and gsl < cur_sl):
                        cur_sl = gsl
            if part and not part_done and (price - entry) * side >= part["at_r"] * sl_d:
                pv = math.floor(vol * part["frac"] / step) * step
                if pv >= vmin and vol - pv >= vmin:
                    realized += (price - entry) * side * contract * pv
                    vol_left = vol - pv
                    part_done = True
            if rules["trail"]:
                nsl, _, _ = trail_sl(side == 1, entry, stop, price, cur_sl, spr, rules["trail"])
                if nsl is not None:
                    cur_sl = nsl
        if exit_bar is None:
            exit_bar = min(N - 1, j0 + hold + 1)
            exit_p = bc[exit_bar] if side == 1 else ac[exit_bar]
            reason = "end"
        pnl = (exit_p - entry) * side * contract * vol_left + realized - 2 * comm * vol
        risk = sl_d * contract * vol
        rows.append({"symbol": symbol, "side": "buy" if side == 1 else "sell",
                     "entry_time": pd.Timestamp(times[j0]),
                     "exit_time": pd.Timestamp(times[exit_bar]), "entry": entry, "exit": exit_p,
                     "sl": stop, "tp": target, "volume": vol, "pnl": pnl, "risk_usd": risk,
                     "r": pnl / risk if risk else 0.0, "reason": reason,
                     "hold_min": (times[exit_bar] - times[j0]) / minute, "spread": spread,
                     "atr": a})
        busy_until = exit_bar
        day_count[ts.date()] = day_count.get(ts.date(), 0) + 1
    return pd.DataFrame(rows)


def run(m1, strategy, params, entry_tf, needs, spec, rules, symbol=""):
    frames = {}
    for name in needs:
        if name == "M1":
            frames[name] = m1[["time", "bo", "bh", "bl", "bc"]].set_axis(
                ["time", "open", "high", "low", "close"], axis=1)
        else:
            frames[name] = resample(m1, name)
    return simulate(m1, strategy(frames, params), entry_tf, spec, rules, symbol)


# ---- statistics ----
def stats(tr, start_equity=200.0):
    if tr is None or len(tr) == 0:
        return {"trades": 0}
    tr = tr.sort_values("exit_time", kind="stable")
    pnl = tr["pnl"]
    eq = start_equity + pnl.cumsum()
    peak = np.maximum(eq.cummax(), start_equity)
    dd = peak - eq
    days = max((tr["exit_time"].max() - tr["entry_time"].min()).days, 0) or 1
    daily = pnl.groupby(tr["exit_time"].dt.date).sum()
    sharpe = 0.0
    if len(daily) > 2 and daily.std() > 0:
        sharpe = daily.mean() / daily.std() * math.sqrt(252)
    streak = worst = 0
    for p in pnl:
        streak = streak + 1 if p <= 0 else 0
        worst = max(worst, streak)
    loss = pnl[pnl <= 0].sum()
    win = pnl[pnl > 0].sum()
    pf = round(win / -loss, 2) if loss < 0 else 99.0
    n = len(tr)
    return {"trades": int(n), "win_pct": round(100 * (pnl > 0).sum() / n, 1),
            "pnl": round(pnl.sum(), 2), "avg_r": round(tr["r"].mean(), 3),
            "expectancy": round(pnl.sum() / n, 3), "pf": pf, "max_dd": round(dd.max(), 2),
            "max_dd_pct": round((dd / peak).max() * 100, 1), "per_day": round(n / days, 2),
            "pnl_per_month": round(pnl.sum() / max(1, days / 30.4), 2),
            "sharpe": round(sharpe, 2), "worst_streak": int(worst), "days": int(days),
            "reasons": {k: int(v) for k, v in tr["reason"].value_counts().items()},
            "avg_hold_min": round(tr["hold_min"].mean(), 1)}


def by_hour(tr):
    g = tr.groupby(tr["entry_time"].dt.hour)
    return pd.DataFrame({"n": g.size(), "pnl": g["pnl"].sum().round(2),
                         "avg_r": g["r"].mean().round(3)})


def by_month(tr):
    return tr.groupby(tr["exit_time"].dt.to_period("M"))["pnl"].sum().round(2)


def portfolio(trades_list, start_equity, daily_stop_pct=None, max_losses_in_row=None,
              pause_min=60):
    parts = [t for t in trades_list if t is not None and len(t)]
    allt = pd.concat(parts, ignore_index=True)
    allt = allt.sort_values("entry_time", kind="stable").reset_index(drop=True)
    keep, day_pnl, cur_day, streak, pause_until = [], 0.0, None, 0, None
    for i, t in allt.iterrows():
        d = t["entry_time"].date()
        if d != cur_day:
            cur_day, day_pnl = d, 0.0
        if daily_stop_pct and day_pnl <= -start_equity * daily_stop_pct / 100:
            continue
        if pause_until is not None and t["entry_time"] < pause_until:
            continue
        keep.append(i)
        day_pnl += t["pnl"]
        streak = streak + 1 if t["pnl"] <= 0 else 0
        if max_losses_in_row and streak >= max_losses_in_row:
            pause_until = t["exit_time"] + pd.Timedelta(minutes=pause_min)
            streak = 0
    return allt.loc[keep].reset_index(drop=True)
