#!/usr/bin/env python3
"""Writes the expected-value tables for the Python-rules tests of src/core.

Every expected value comes from CPython itself. Run from anywhere with python3 (3.11 was used):
    python3 testing/data/gen_py_tables.py
Each output file holds one JSON array per line. Floats travel as float.hex() texts so that they
arrive bit-exact; byte strings travel as hex.
"""
import datetime
import json
import math
import os
import random
import struct

OUT = os.path.dirname(os.path.abspath(__file__))


def write(name, rows):
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        for row in rows:
            f.write(json.dumps(row, ensure_ascii=True) + "\n")


def attempt(fn):
    try:
        return {"ok": fn()}
    except Exception as e:  # the message is part of the contract
        return {"error": type(e).__name__, "message": str(e)}


rng = random.Random(20240105)


def random_doubles(n):
    out = []
    for _ in range(n):
        kind = rng.random()
        if kind < 0.4:
            bits = rng.getrandbits(64)
            x = struct.unpack("<d", struct.pack("<Q", bits))[0]
            if math.isfinite(x):
                out.append(x)
        elif kind < 0.7:
            out.append(round(rng.uniform(-1e6, 1e6), rng.randint(0, 8)))
        else:
            out.append(rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30))
    return out


# ---- float repr ----
TRICKY = [0.1, 0.2, 0.3, 0.30000000000000004, 1e16, 1e15, 9999999999999998.0, 1e-5, 1e-4,
          0.0001234, 0.00001234, 123456789012345678.0, 5e-324, 2.2250738585072014e-308,
          1.7976931348623157e308, -0.0, 0.0, 1e22, 1e23, 100.0, 1.5e16, 1.0, -1.5, 2.675,
          1234.5678, 1e100, 123.456, 3.141592653589793, 1 / 3, 2 / 3, 4.35, 0.5, 1e-7,
          12345678901234567890.0, 9007199254740993.0, float("inf"), float("-inf"), float("nan")]
write("py_repr_float.jsonl", [[x.hex(), repr(x)] for x in TRICKY + random_doubles(400)])

# ---- round ----
rows = []
ROUND_CASES = [(2.675, 2), (0.125, 2), (0.375, 2), (2.5, 0), (3.5, 0), (-0.5, 0), (-2.5, 0),
               (0.5, 0), (1234.5678, -2), (1250.0, -2), (1350.0, -2), (-1250.0, -2),
               (25.0, -1), (15.0, -1), (-4.0, -1), (5.0, -1), (1e300, -299), (1e300, 2),
               (1.7976931348623157e308, -308), (1.7976931348623157e308, -307), (123.456, -400),
               (123.456, 400), (5e-324, 323), (5e-324, 324), (0.1 + 0.2, 15), (1.005, 2),
               (1e22, -22), (4.5e22, -22), (2 ** 60 + 0.0, -3), (0.0005, 3), (1.15, 1), (1.25, 1),
               (-0.0, 2), (99.995, 2), (1e-10, 5), (float("inf"), 2), (float("nan"), 2),
               (float("-inf"), -2)]
for x in random_doubles(300):
    ROUND_CASES.append((x, rng.randint(-6, 12)))
for x, n in ROUND_CASES:
    r = attempt(lambda: round(x, n))
    if "ok" in r:
        r["ok"] = r["ok"].hex()
    rows.append([x.hex(), n, r])
for x in [0.5, 1.5, 2.5, -0.5, -1.5, 2.4999999999999996, 1e15 + 0.5, 4503599627370497.0, -3.7,
          float("inf"), float("nan")] + random_doubles(60):
    r = attempt(lambda: round(x))
    if "ok" in r and abs(r["ok"]) >= 2 ** 63:
        continue
    rows.append([x.hex(), None, r])
write("py_round.jsonl", rows)

# ---- float() and int() of texts ----
NUMBER_TEXTS = ["1", "1.5", " 1.5 ", "\t-2.5\n", "+3", "-0", "1_000", "1_000.000_1", "1e5", "1E-5",
                "1e+05", "1e1_0", ".5", "5.", "-.5", "inf", "-inf", "+INF", "Infinity", "-iNfInItY",
                "nan", "-NaN", "+nan", "1e500", "-1e500", "1e-400", "0.1", "00012", "0_0",
                "123456789012345678901234567890", "\u00a012\u2003", "\u30001.5\u3000", "\x1c1",
                "1\x1f", "\u200b1", "\u0661\u0662", "\uff11.\uff15", "", " ", "_1", "1_", "1__0",
                "1_.5", "1._5", "1e", "1e+", "e5", ".", "-", "+-1", "0x10", "0x1p3", "2,5", "1 2",
                "in", "infx", "nanx", "1.5.2", "--1", "1e5.5", "١", "12abc", "1\x00", "'q'",
                "it's", "\"x\"", "\U0001F600", "1" * 30, "9223372036854775807",
                "-9223372036854775808", "3.14e-2", "1_2_3"]
write("py_float_parse.jsonl",
      [[t, (lambda r: {"ok": r["ok"].hex()} if "ok" in r else r)(attempt(lambda: float(t)))]
       for t in NUMBER_TEXTS])
write("py_int_parse.jsonl",
      [[t, attempt(lambda: int(t))] for t in NUMBER_TEXTS + ["x" * 300, "+_1", "0012", " +7 "]
       if not (isinstance(attempt(lambda: int(t)).get("ok"), int)
               and abs(int(t)) >= 2 ** 63)])

# ---- str()/repr() of values and texts ----
TEXTS = ["abc", "", "it's", 'say "hi"', "both ' and \"", "back\\slash", "tab\tnl\nret\r",
         "\x00\x01\x1f\x7f", "\x80\x9f\xa0\xad", "šđčćž ŠĐČĆŽ", "\u200b\u2003\u3000\u2028",
         "\U0001F600 emoji", "\ue000 private", "\u0378 unassigned", "\ufeff bom", "ǅ", "é"]
write("py_repr_text.jsonl", [[t, repr(t)] for t in TEXTS])
VALUES = [None, True, False, 0, -7, 2.0, 1e-05, 1e16, "abc", "it's", ["XAUUSD"],
          {"a": 1, "b": [1, 2.0, None, True]}, {}, [], [[]], {"k": {"n": "x'y\"z"}},
          {"šđ": ["\n", 0.1]}, 12345678901234567890]
write("py_str_values.jsonl", [[json.dumps(v), str(v), repr(v)] for v in VALUES])

# ---- json.dumps ----
DOCS = [
    {"a": 1, "b": [1, 2.0, None, True, False], "c": {}, "d": [], "e": {"x": []}},
    {"ime": "Đorđe Šćepanović", "grad": "Niš", "emoji": "\U0001F600\u2603",
     "ctrl": "\x00\x01\x08\x0c\x1f\x7f\t\n\r", "q": "\"quoted\" \\ back/slash",
     "floats": [100.0, 1e16, 1e-05, 0.1, 123456789012345678.0, -0.0, 1e15, 2.5],
     "nested": {"list": [[1, [2, [3, {}]]], {"z": None}], "empty": {}}},
    ["\u2028\u2029", "\ufeff", "\U0010FFFF", "é", 12345678901234567890, -9223372036854775808],
    "plain", 3, 1.5, None, [], {},
]
OPTIONS = [{}, {"indent": 1}, {"indent": 0}, {"indent": 4}, {"ensure_ascii": False},
           {"indent": 1, "ensure_ascii": False}, {"separators": [",", ":"]},
           {"indent": 2, "separators": [", ", ": "]}, {"separators": [";", "="]},
           {"indent": 1, "ensure_ascii": False, "separators": [",", ": "]}]
rows = []
for doc in DOCS:
    for opt in OPTIONS:
        kw = dict(opt)
        if "separators" in kw:
            kw["separators"] = tuple(kw["separators"])
        rows.append([json.dumps(doc), opt, json.dumps(doc, **kw)])
write("json_dumps.jsonl", rows)

# ---- strptime ----
STRPTIME = {
    "%Y-%m-%d %H:%M:%S": ["2024-01-05 10:20:30", "2024-1-5 7:3:9", "2024-01-05  10:20:30",
                          "2024-01-05\t10:20:30", "2024-01-05\u300010:20:30", "2024-01-05T10:20:30",
                          "2024-01-05 10:20:30 ", " 2024-01-05 10:20:30", "2024-01-05 10:20",
                          "2024-02-30 00:00:00", "2024-02-29 23:59:59", "2023-02-29 00:00:00",
                          "2024-01-05 24:00:00", "2024-01-05 10:60:00", "2024-01-05 10:20:60",
                          "2024-01-05 10:20:61", "0000-01-01 00:00:00", "24-01-05 10:20:30",
                          "2024-13-01 00:00:00", "2024-00-10 00:00:00", "2024-01-05 10:20:305",
                          "2024-01-05 10:20:3x", "20240-01-05 10:20:30", "2024-01-05 1:2:3",
                          "2024-001-05 10:20:30", "2024-01-5 10:20:30"],
    "%Y-%m-%d": ["2024-01-05", "2024-1-5", "2024-01-05 10:00", "2024-01", "2024/01/05",
                 "2024-01-31", "2024-04-31", "2024-12-3", "2024-121-3", "2024-1-1x"],
    "%Y.%m.%d %H:%M": ["2024.01.05 10:20", "2024.1.5 9:5", "2024x01.05 10:20", "2024.01.05 10:20:00",
                       "2024.01.05 10:2"],
    "%Y-%m-%dT%H:%M:%S%z": ["2024-01-05T10:20:30+0000", "2024-01-05T10:20:30Z",
                            "2024-01-05T10:20:30z", "2024-01-05T10:20:30+05:30",
                            "2024-01-05T10:20:30-0800", "2024-01-05T10:20:30+053015",
                            "2024-01-05T10:20:30+05:30:15", "2024-01-05T10:20:30+2400",
                            "2024-01-05T10:20:30-2500", "2024-01-05T10:20:30+01:3045",
                            "2024-01-05T10:20:30+0130:45", "2024-01-05T10:20:30+05:3",
                            "2024-01-05T10:20:30+5:30", "2024-01-05t10:20:30+0100",
                            "2024-01-05T10:20:30", "2024-01-05T10:20:30+0100 ",
                            "2024-01-05T10:20:30+0160"],
    "%H:%M": ["10:20", "1:2", "24:00", "23:59", "12:345", "10-20", "", "10:", ":20", "7:07am"],
    "%H:%M:%S.%f": ["10:20:30.5", "10:20:30.123456", "10:20:30.1234567", "10:20:30.", "1:2:3.000001"],
    "%d %b %Y": ["5 Jan 2024", "05 jan 2024", " 5 JAN 2024", "5 January 2024", "31 Feb 2024"],
    "%A %d %B %Y": ["Friday 05 January 2024", "friday 5 SEPTEMBER 2024", "Fri 05 January 2024",
                    "Friday 05 Sept 2024"],
    "%a, %d %b %Y %H:%M:%S": ["Fri, 05 Jan 2024 10:20:30", "Mon, 05 Jan 2024 10:20:30"],
    "%I:%M %p": ["12:00 AM", "12:00 pm", "1:05 PM", "11:59 am", "13:00 PM", "0:30 AM", "10:00"],
    "%I:%M": ["12:30", "7:15"],
    "%y%m%d": ["240105", "690101", "680101", "2401051"],
    "%Y%m%d": ["20240105", "2024015", "202415", "2024111", "20241"],
    "%m%d": ["111", "1231", "0229"],
    "%m-%d": ["02-29", "03-01"],
    "%Y %j": ["2024 1", "2024 366", "2023 366", "2024 060", "2024 000", "2024 367"],
    "%Q": ["x"], "%": ["x"], "% Y": ["x"], "%Y-%": ["2024-"], "%Y %%": ["2024 %"],
    "%Y.%": ["2024."], "%.": ["x"],
}
rows = []
for fmt, texts in STRPTIME.items():
    for t in texts:
        rows.append([t, fmt, attempt(lambda: datetime.datetime.strptime(t, fmt).isoformat())])
write("strptime.jsonl", rows)

# ---- strftime, isoformat, weekday ----
rows = []
FORMATS = ["%G-W%V", "%Y-%m-%d %H:%M:%S", "%u %w %a %A %b %B %j %U %W", "%d.%m.%Y %I:%M %p",
           "%H:%M:%S.%f", "%y %e %C", "%%f %% %Z%z|", "%F %T", "x"]
moments = [datetime.datetime(2024, 1, 5, 10, 20, 30, 123456)]
for year in range(2015, 2030):
    for month, day in [(1, 1), (1, 2), (1, 3), (1, 4), (12, 28), (12, 29), (12, 30), (12, 31)]:
        moments.append(datetime.datetime(year, month, day, 23, 59, 59))
moments += [datetime.datetime(1969, 12, 31, 0, 0, 0, 1), datetime.datetime(2000, 2, 29, 12, 0),
            datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)]
for m in moments:
    for fmt in FORMATS if m == moments[0] else ["%G-W%V", "%a %j %u"]:
        rows.append([m.isoformat(), fmt, m.strftime(fmt)])
write("strftime.jsonl", rows)

rows = []
for m in moments:
    for off in [None, 0, 19800, -28800, 3600 * 5 + 30 * 60 + 15, -1]:
        tz = None if off is None else datetime.timezone(datetime.timedelta(seconds=off))
        aware = m.replace(tzinfo=tz)
        micros = (m - datetime.datetime(1970, 1, 1)) // datetime.timedelta(microseconds=1)
        rows.append([micros, off, aware.isoformat(), m.weekday()])
write("isoformat.jsonl", rows)

# ---- text ----
CASE_TEXTS = ["ß", "ǅ", "ǆ", "Ǆ", "šđčćž", "ŠĐČĆŽ", "İ", "ı", "ﬁ", "ΣΑΣ ΟΔΟΣ", "Straße",
              "ŉ", "Hello, World!", "XAUUSD", "\U0001F600", "ǰ", "ΐ", "Ⅷ", "ⓐ", "ａｂｃ", "𐐀𐐨"]
write("upper_lower.jsonl", [[t, t.upper(), t.lower()] for t in CASE_TEXTS])

SPACE_TEXTS = ["  a b  ", "\u00a0x\u00a0", "\u2003x y\u2003", "\u3000\u3000x\u3000", "\u200bx\u200b",
               "\x1cx\x1dy\x1ez\x1f", "\t\n\x0b\x0c\rx\r\n", "\x85a\u2028b\u2029", "", "   ",
               "a\u200bb c", "šđ  čć\u00a0ž", "\U0001F600 \U0001F601", "a\u180eb"]
write("strip_split.jsonl",
      [[t, t.strip(), t.lstrip(), t.rstrip(), t.split()] for t in SPACE_TEXTS])
write("whitespace.jsonl", [[c for c in range(0x110000) if chr(c).isspace()]])

SPLIT_CASES = [("a,b,,c", ",", -1), ("a,b,,c", ",", 1), ("a,b,,c", ",", 0), ("", ",", -1),
               ("a--b--", "--", -1), ("šđ|čć|ž", "|", -1), ("x", "xx", -1), ("aaa", "a", 2)]
write("split_sep.jsonl", [[t, s, n, t.split(s, n)] for t, s, n in SPLIT_CASES])
write("strip_chars.jsonl", [[t, c, t.strip(c)] for t, c in
                            [("xxaxx", "x"), ("šašš", "š"), ("abcba", "ab"), ("abc", ""),
                             ("\U0001F600a\U0001F600", "\U0001F600"), ("  a  ", " ")]])

CUT_TEXTS = ["abc", "šđčćž", "a\U0001F600b\U0001F601c", "\U0001F600\U0001F600", "", "e\u0301"]
write("cut.jsonl", [[t, n, t[:n], len(t)] for t in CUT_TEXTS for n in range(0, 7)])

BYTES = [b"abc", "šđ\U0001F600".encode(), b"\xff", b"\x80", b"a\xc3", b"\xc3\x28", b"\xc0\xaf",
         b"\xc1\xbf", b"\xe0\x80\xaf", b"\xe0\x9f\xbf", b"\xed\xa0\x80", b"\xed\xbf\xbf",
         b"\xf0\x80\x80\xaf", b"\xf0\x9f\x98", b"\xf0\x9f\x98x", b"\xf4\x90\x80\x80",
         b"\xf5\x80\x80\x80", b"\xe2\x82", b"\xe2\x82\xac", b"\xfe\xfe\xff\xff", b"a\xe2\x82b",
         b"\xef\xbf\xbd", b"\xed\x9f\xbf", b"\xee\x80\x80", b"\xf4\x8f\xbf\xbf"]
write("fix_utf8.jsonl", [[b.hex(), b.decode("utf-8", "replace"),
                          attempt(lambda: b.decode("utf-8")).get("ok") is not None]
                         for b in BYTES])
