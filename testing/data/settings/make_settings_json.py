#!/usr/bin/env python3
"""Writes the expected data/settings.json files of the settings round-trip test.

Run from this folder with python3 (3.11 was used):  python3 make_settings_json.py
Outputs:
  settings_input.json        the document, compact and ASCII-escaped (what the test loads)
  settings_expected.json     json.dump(doc, indent=1, ensure_ascii=False) of the same document
  settings_after_set.json    the document after set("paused", "da") and then
                             set("risk_per_trade_pct", "3") with max_risk_per_trade_pct 2.5 live
"""
import json

doc = {
    "risk_per_trade_pct": 1.5,
    "telegram_chat_id": "-100123",
    "telegram_token": "12345:ŠČĆžđ-token",
    "mentor_take_usd": 100000.0,
    "tiny": 1e-05,
    "big": 1e16,
    "below_big": 1234567890123456.0,
    "negz": -0.0,
    "sum": 0.1 + 0.2,
    "int": 12345678901234,
    "neg": -7,
    "text": 'Čuvaj "navodnike" i \\ kosu crtu\n\t€ 😀 \x01 \x7f \u2028 /',
    "desks": {
        "trend": {
            "symbols": ["XAUUSD", "EURUSD"],
            "sessions": [[1.0, 21.0], [22.0, 24.0]],
            "enabled": True,
            "shadow_symbols": [],
            "params": {},
        },
        "noćni": None,
    },
    "empty_obj": {},
    "empty_list": [],
    "nothing": None,
    "flag": False,
    "profile": "mirno",
}


def dump(d, name):
    with open(name, "w", encoding="utf-8") as f:
        json.dump(d, f, indent=1, ensure_ascii=False)


with open("settings_input.json", "w", encoding="ascii") as f:
    json.dump(doc, f, separators=(",", ":"))
dump(doc, "settings_expected.json")

# set("paused") runs first; then the raised maximum is stored before the risk, which keeps its
# place.
after = dict(doc)
after["paused"] = True
after["max_risk_per_trade_pct"] = 3.0
after["risk_per_trade_pct"] = 3.0
dump(after, "settings_after_set.json")
