#!/usr/bin/python3
"""Writes the backtester's comparison data with the pandas reference of pipeline.py.

Run with Debian's interpreter: `/usr/bin/python3 testing/data/backtest/gen_backtest_cases.py`
(needs python3-pandas). The output is deterministic (seeded generator); the C++ tests read only
the files written here and never need Python.

Files:
  XAUUSD_M1.csv       an M1 history file: seven weekdays of 00:00-11:59 minutes with a few
                      missing minutes, a 40-minute hole and a 150-minute hole
  resample_<tf>.csv   resample() of that history (time,open,high,low,close,spread,bars)
  seconds_mt5.csv     an M1 history file whose rows lie at second resolution: two hours of
                      rows 5 to 40 seconds apart (several rows inside one minute, more rows
                      than minutes in every bucket), a few minutes without a row
  seconds_dukascopy.csv  the same rows as a bid/ask M1 file (ask = bid + spread x 0.01)
  resample_seconds_<tf>.csv  resample() of seconds_mt5.csv (M1, M5, H1)
  trades_<case>.csv   the trade table of session_breakout under one case's rules
  portfolio.csv       portfolio() of the three case tables
  cases.json          per case: params, spec, rules, stats, by_hour, by_month; and the
                      portfolio's arguments and stats
  specs_expected.json json.dump(indent=1) of a specs mapping
  m1_write.json / m1_expected.csv     bars and pandas' to_csv of them as an M1 history file
  union_expected.csv  pandas' concat of a USD table (with desk) and a JPY table (with pnl_mult
                      and desk) written by to_csv
Times are "%Y-%m-%d %H:%M:%S"; floats are Python's repr, so they read back exactly.
"""
import datetime
import json
import os
import random

import pandas as pd

import pipeline as P

HERE = os.path.dirname(os.path.abspath(__file__))
FMT = "%Y-%m-%d %H:%M:%S"


def history():
    rng = random.Random(18)
    rows = []
    price = 2030.0
    day = datetime.datetime(2024, 3, 4)  # a Monday
    days = 0
    while days < 7:
        if day.weekday() < 5:
            days += 1
            for m in range(12 * 60):
                t = day + datetime.timedelta(minutes=m)
                if days == 3 and 9 * 60 <= m < 9 * 60 + 40:
                    continue  # a 40-minute hole: no gap
                if days == 5 and 8 * 60 + 30 <= m < 11 * 60:
                    continue  # a 150-minute hole: a gap
                if rng.random() < 0.02:
                    continue
                if m % 90 == 0:
                    drift = rng.choice([-0.12, -0.05, 0.0, 0.05, 0.12])
                o = price
                c = round(o + drift + rng.gauss(0, 0.45), 2)
                h = round(max(o, c) + abs(rng.gauss(0, 0.2)), 2)
                lo = round(min(o, c) - abs(rng.gauss(0, 0.2)), 2)
                rows.append((t.strftime(FMT), round(o, 2), h, lo, c, rng.randint(5, 90),
                             rng.randint(5, 25)))
                price = c
        day += datetime.timedelta(days=1)
    df = pd.DataFrame(rows, columns=["time", "open", "high", "low", "close", "tick_volume",
                                     "spread"])
    df.to_csv(os.path.join(HERE, "XAUUSD_M1.csv"), index=False)


def seconds():
    rng = random.Random(29)
    rows = []
    price = 2030.0
    t = datetime.datetime(2024, 3, 5, 9, 0, 0)
    end = t + datetime.timedelta(hours=2)
    while t < end:
        if not (9 * 60 + 50 <= t.hour * 60 + t.minute < 9 * 60 + 53):  # three minutes empty
            o = price
            c = round(o + rng.gauss(0, 0.2), 2)
            h = round(max(o, c) + abs(rng.gauss(0, 0.1)), 2)
            lo = round(min(o, c) - abs(rng.gauss(0, 0.1)), 2)
            rows.append((t.strftime(FMT), round(o, 2), h, lo, c, rng.randint(1, 30),
                         rng.randint(5, 40)))
            price = c
        t += datetime.timedelta(seconds=rng.randint(5, 40))
    df = pd.DataFrame(rows, columns=["time", "open", "high", "low", "close", "tick_volume",
                                     "spread"])
    df.to_csv(os.path.join(HERE, "seconds_mt5.csv"), index=False)
    m1 = P.load_mt5_export(os.path.join(HERE, "seconds_mt5.csv"), 0.01)
    assert len(m1) == len(df)
    ba = pd.DataFrame({"timestamp": m1["time"].dt.strftime(FMT)})
    for name, col in (("open_bid", "bo"), ("high_bid", "bh"), ("low_bid", "bl"),
                      ("close_bid", "bc"), ("open_ask", "ao"), ("high_ask", "ah"),
                      ("low_ask", "al"), ("close_ask", "ac")):
        ba[name] = m1[col]
    ba.to_csv(os.path.join(HERE, "seconds_dukascopy.csv"), index=False)
    for tf in ("M1", "M5", "H1"):
        P.resample(m1, tf).to_csv(os.path.join(HERE, f"resample_seconds_{tf}.csv"), index=False,
                                  date_format=FMT)
    print("seconds", len(df), "rows")


NOTE = ("Napomena: bektest je bez AI pregleda, sa 0.01 lota i spredom iz istorije; swap nije "
        "uračunat. Prošlost ne garantuje budućnost – ovo služi da se izbegnu strategije koje "
        "gube već na papiru.")


def report_text(label, tr, equity):
    """The text report of one trade table, as the backtest command prints it."""
    s = P.stats(tr, equity)
    out = ["", "=== " + label]
    if s["trades"] == 0:
        return "\n".join(out + ["  nema trejdova u ovom periodu"]) + "\n"
    out.append(f"  trejdova: {s['trades']}  ({s['per_day']:.2f} dnevno, prosek drži "
               f"{s['avg_hold_min'] / 60:.1f} h)   period: {s['days']} dana")
    out.append(f"  uspeh: {s['win_pct']}%   faktor profita: {s['pf']}   prosek po trejdu: "
               f"{s['expectancy']:+.2f}$  ({s['avg_r']:+.3f} R)")
    out.append(f"  ukupno: {s['pnl']:+.2f}$   mesečno: {s['pnl_per_month']:+.2f}$   max pad: "
               f"{s['max_dd']:.2f}$ ({s['max_dd_pct']}% od {equity:.0f}$)")
    out.append(f"  najduži niz gubitaka: {s['worst_streak']}   Sharpe (dnevni): {s['sharpe']}"
               f"   izlazi: {s['reasons']}")
    risk = tr["risk_usd"].mean()
    out.append(f"  prosečan rizik po trejdu (SL × lot): {risk:.2f}$ = {risk / equity * 100:.1f}% "
               f"od {equity:.0f}$")
    months = {str(k): v for k, v in P.by_month(tr).items()}
    out.append(f"  po mesecima: {months}")
    return "\n".join(out) + "\n"


def write_trades(df, name):
    df.to_csv(os.path.join(HERE, name), index=False, date_format=FMT)


def main():
    history()
    seconds()
    m1 = P.load_mt5_export(os.path.join(HERE, "XAUUSD_M1.csv"), 0.01)
    for tf in ("M5", "M15", "H1", "H4", "D1"):
        P.resample(m1, tf).to_csv(os.path.join(HERE, f"resample_{tf}.csv"), index=False,
                                  date_format=FMT)
    early = {"range_end": 3, "trade_start": 3, "trade_end": 12, "max_range_atr": 60}
    donchian = {"tf": "M5"}
    cases = [
        ("plain", "session_breakout", {"max_range_atr": 60}, P.default_spec(),
         P.default_rules(max_hold_min=4320, max_spread_atr=0.3)),
        ("early", "session_breakout", early, P.default_spec(),
         P.default_rules(max_hold_min=30)),
        ("trail", "donchian", donchian, P.default_spec(),
         P.default_rules(max_hold_min=240, trail=P.TRAIL_DEFAULT)),
        ("managed", "donchian", donchian, P.default_spec(commission_per_lot=0.5),
         P.default_rules(max_hold_min=90, sessions=[(2, 5), (6, 11.5)], sizing="risk",
                         risk_usd=6.0, max_volume=5.0, slippage=0.05, max_trades_per_day=3,
                         partial={"at_r": 0.6, "frac": 0.5},
                         guard={"on_usd": 1.0, "keep_usd": 0.2, "step_usd": 0.5,
                                "keep_pct": 30, "exit_usd": 6.0})),
    ]
    out = {"cases": []}
    tables = []
    for name, strat, params, spec, rules in cases:
        fn, entry_tf, needs = P.STRATEGIES[strat]
        tr = P.run(m1, fn, params, entry_tf, needs, spec, rules, "XAUUSD")
        tables.append(tr)
        write_trades(tr, f"trades_{name}.csv")
        bh = P.by_hour(tr)
        bm = P.by_month(tr)
        out["cases"].append({
            "case": name, "strategy": strat, "params": params, "spec": spec,
            "rules": {k: v for k, v in rules.items()}, "trades": f"trades_{name}.csv",
            "stats": P.stats(tr, 200.0),
            "by_hour": [[int(h), int(r.n), float(r.pnl), float(r.avg_r)] for h, r in bh.iterrows()],
            "by_month": {str(k): float(v) for k, v in bm.items()}})
        print(name, len(tr), dict(tr["reason"].value_counts()))
    # What `backtest --strategy session_breakout --symbol XAUUSD --params max_range_atr=60`
    # prints with risk.max_spread_atr_ratio 0.3: the "plain" case.
    label = "session_breakout / XAUUSD / session_breakout {'max_range_atr': 60}"
    with open(os.path.join(HERE, "report_plain.txt"), "w", encoding="utf-8") as f:
        f.write(report_text(label, tables[0], 200.0) + "\n" + NOTE + "\n")
    pf = P.portfolio(tables, 200.0, daily_stop_pct=0.5, max_losses_in_row=2, pause_min=120)
    write_trades(pf, "portfolio.csv")
    out["portfolio"] = {"start_equity": 200.0, "daily_stop_pct": 0.5, "max_losses_in_row": 2,
                        "pause_min": 120, "trades": "portfolio.csv", "stats": P.stats(pf, 200.0)}
    print("portfolio", len(pf))
    with open(os.path.join(HERE, "cases.json"), "w") as f:
        json.dump(out, f, indent=1)

    specs = {"XAUUSD": {"name": "XAUUSD.m", "digits": 2, "point": 0.01, "contract": 100.0,
                        "tick_value": 1.0, "tick_size": 0.01, "volume_min": 0.01,
                        "volume_step": 0.01, "currency_profit": "USD", "currency_base": "XAU"},
             "EURUSD": {"name": "EURUSD\u00e9", "digits": 5, "point": 1e-05,
                        "contract": 100000.0, "tick_value": 0.9123456789, "tick_size": 1e-05,
                        "volume_min": 0.01, "volume_step": 0.01, "currency_profit": "USD",
                        "currency_base": "EUR"}}
    with open(os.path.join(HERE, "specs_expected.json"), "w", encoding="utf-8") as f:
        json.dump(specs, f, indent=1)

    bars = [[1709510400, 2030.5, 2031.0, 2029.99, 2030.1, 12, 25],
            [1709510460, 1.1, 1.2000000000000002, 1.0, 1e-05, 0, 0],
            [1709510520, 123456.789, 1e16, 0.0001, 100.0, 7, 3]]
    with open(os.path.join(HERE, "m1_write.json"), "w") as f:
        json.dump(bars, f)
    df = pd.DataFrame(bars, columns=["time", "open", "high", "low", "close", "tick_volume",
                                     "spread"])
    df["time"] = pd.to_datetime(df["time"], unit="s")
    df.to_csv(os.path.join(HERE, "m1_expected.csv"), index=False, date_format=FMT)

    a = tables[0].head(2).copy()
    a["desk"] = "zlato"
    b = tables[1].head(2).copy()
    b["symbol"] = "USDJPY"
    b["pnl_mult"] = 1 / b["exit"]
    b["pnl"] = b["pnl"] * b["pnl_mult"]
    b["risk_usd"] = b["risk_usd"] * b["pnl_mult"]
    b["desk"] = "jen"
    pd.concat([a, b], ignore_index=True).to_csv(os.path.join(HERE, "union_expected.csv"),
                                                index=False, date_format=FMT)


if __name__ == "__main__":
    main()
