#!/usr/bin/env python3
"""Writes holidays.json, the expected market-holiday calendar for src/risk/holidays_test.cpp.

The dates are computed independently of the code under test: Easter with dateutil.easter
(Western/Gregorian method) and the weekday rules with dateutil.relativedelta, so the test checks
the Meeus/Jones/Butcher arithmetic and the weekday formulas against a second implementation.
Needs python3-dateutil (2.9 was used):
    python3 testing/data/gen_holidays.py
Output: {"easter": {"YYYY": "YYYY-MM-DD", ...}, "holidays": {"YYYY": {"YYYY-MM-DD": name}}}.
"""
import datetime
import json
import os

from dateutil.easter import EASTER_WESTERN, easter
from dateutil.relativedelta import MO, TH, relativedelta

OUT = os.path.dirname(os.path.abspath(__file__))

FIXED = [
    (1, 1, "Nova godina"),
    (12, 24, "Badnje veče (pola dana)"),
    (12, 25, "Božić"),
    (12, 26, "drugi dan Božića (UK)"),
    (12, 31, "Silvestrovo (pola dana)"),
    (7, 4, "Dan nezavisnosti SAD"),
    (7, 3, "dan pre 4. jula (pola dana)"),
    (11, 11, "Dan veterana SAD (obveznice zatvorene)"),
]


def calendar(year):
    days = {}

    def put(d, name):
        assert d.isoformat() not in days, (d, name)  # no date matches two rules
        days[d.isoformat()] = name

    for month, day, name in FIXED:
        put(datetime.date(year, month, day), name)
    e = easter(year, EASTER_WESTERN)
    put(e - datetime.timedelta(days=2), "Veliki petak")
    put(e + datetime.timedelta(days=1), "Uskršnji ponedeljak (UK/EU)")
    thanksgiving = datetime.date(year, 11, 1) + relativedelta(weekday=TH(4))
    put(thanksgiving, "Dan zahvalnosti SAD")
    put(thanksgiving + datetime.timedelta(days=1), "dan posle Dana zahvalnosti (pola dana)")
    put(datetime.date(year, 5, 31) + relativedelta(weekday=MO(-1)), "Memorial Day SAD")
    put(datetime.date(year, 9, 1) + relativedelta(weekday=MO(1)), "Dan rada SAD")
    put(datetime.date(year, 1, 1) + relativedelta(weekday=MO(3)), "MLK dan SAD")
    put(datetime.date(year, 2, 1) + relativedelta(weekday=MO(3)), "Presidents' Day SAD")
    return dict(sorted(days.items()))


def main():
    years = list(range(1990, 2061)) + [2285, 9999]
    out = {
        "easter": {str(y): easter(y, EASTER_WESTERN).isoformat() for y in range(1583, 4100)},
        "holidays": {str(y): calendar(y) for y in sorted(set(years))},
    }
    with open(os.path.join(OUT, "holidays.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
