#!/usr/bin/env python3
"""Writes yaml_cases.json: YAML snippets and the value PyYAML's safe loader makes of them.

Run from anywhere with `python3 testing/data/gen_yaml_cases.py` (needs PyYAML). Each row is
  {"yaml": <text>, "expected": <value>}   the document loads to <value>
  {"yaml": <text>, "error": true}          the loader refuses the document
Encoding of the expected values:
  - json.dumps of the loaded value, so int and float stay apart (1 vs 1.0) and non-text mapping
    keys are written as json.dumps writes them (1 -> "1", True -> "true", None -> "null");
  - non-finite floats as {"$float": "inf" | "-inf" | "nan"} (JSON has no token for them);
  - timestamps stay the text of the scalar (our loader keeps timestamps as text); where plain
    safe_load gives a date object, the row also holds "safe_load": the value with str() of it.
"""
import json
import math
import os

import yaml


class TextTimestampLoader(yaml.SafeLoader):
    """safe_load, except that timestamps keep the scalar's text."""


TextTimestampLoader.add_constructor(
    "tag:yaml.org,2002:timestamp", lambda loader, node: loader.construct_scalar(node))

CASES = [
    # YAML 1.1 booleans: three spellings each; y/n and other cases are text
    "[yes, Yes, YES, no, No, NO, true, True, TRUE, false, False, FALSE]",
    "[on, On, ON, off, Off, OFF]",
    "[y, Y, n, N, yEs, tRue, oN, 'yes', \"on\"]",
    "enabled: on\nphone_link: off",
    # null forms
    "[~, null, Null, NULL, nULL, 'null', '~', \"\"]",
    "a:\nb: ~\nc: null",
    "{a: , b: ~}",
    # integers
    "[0, -0, +0, 12, +12, -12, 1_000, 1__0, 0_]",
    "[017, -017, 0_17, 08, 09, 0o17]",
    "[0x1F, -0x1F, +0x1F, 0x1_f, 0X1F, 0xg]",
    "[0b101, -0b11, 0b1_0, 0b, 0b2]",
    "[190:20:30, -1:30, 1:30, 1:60, 0:30, 09:30, 1_2:3_0]",
    "chat_id: 123456",
    "chat_id: -1001234567890",
    "big: 9223372036854775807",
    "small: -9223372036854775808",
    # floats: a dot or .inf/.nan is needed; exponents need a sign
    "[1.0, 1., .5, -.5, +.5, 1.5, -1.5, +1.5, 0.0, -0.0]",
    "[1e3, 1E3, 1.0e3, 1.0e+3, 1.0E-3, 1.e+3, .5e+1, 1.0e+3_0]",
    "[1_0.5_, 1_000.000_1, 3.14159, 0.1, 1e-05, 100.0]",
    "[1.0e+999, -1.0e+999, 1.0e-999, 2.0e-324, 1.0e-310, 0.1e+1_0]",
    "[.inf, .Inf, .INF, -.inf, +.inf, .nan, .NaN, .NAN, -.nan, inf, nan, .iNf]",
    "[190:20:30.15, 1:30.5, -1:30., 1:30.5.5]",
    "[1.2.3, 1,5, 1_, _1, 1-2, '1.5']",
    # timestamps stay text
    "[2002-12-14, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 -5, 2002-1-4]",
    "d: 2001-12-15T02:59:43.1Z",
    # quoted and block scalars are always text
    "['12', \"12\", 'yes', \"1.5\", '', \"a\\tb\", 'it''s', \"\\u00e9\"]",
    "a: |\n  12\n  yes\nb: >\n  folded\n  line\nc: |-\n  12\n",
    "a: plain text with spaces\nb: multi\n  line plain\nc: x # comment\nd: 'x # not'",
    # mapping order, duplicate keys (last value, first position)
    "z: 1\ny: 2\nx: 3",
    "a: 1\nb: 2\na: 3",
    "a: {x: 1}\nb: 0\na: [2]",
    # merge keys
    "base: &b {x: 1, y: 2}\nd: {<<: *b, y: 3, z: 4}",
    "base: &b {x: 1, y: 2}\nd:\n  z: 0\n  <<: *b\n  x: 9",
    "a: &a {x: 1, y: 2}\nb: &b {y: 3, z: 4}\nc: {<<: [*a, *b], w: 0}",
    "a: &a {p: 1, q: 2}\nb: {<<: *a, q: 3, <<: {r: 4}}",
    "a: &a {p: 1}\nb: &b {<<: *a, q: 2}\nc: {<<: *b, r: 3}",
    "'<<': 1\nb: 2",
    # anchors and aliases
    "a: &x [1, 2]\nb: *x\nc: &s text\nd: *s",
    "risk: &r {max: 3}\ndesks:\n  one: {risk: *r}\n  two: {risk: *r}",
    # non-text keys as json.dumps writes them
    "1: a\n2.5: b\n~: d\n0x10: e\n-1: f",
    "yes: a\nno: b",
    "? !!int \"7\"\n: x",
    # explicit tags
    "a: !!str 12\nb: !!str yes\nc: !!str null\nd: !!str\ne: !!int \"12\"\nf: !!int 0x1F\ng: !!int 1:30",
    "a: !!float 1\nb: !!float 1_0\nc: !!float .nan\nd: !!bool Yes\ne: !!null x\nf: !!null",
    "a: !!map {a: 1}\nb: !!seq [1]\nc: !!timestamp 2002-12-14\n!!str d: 1",
    "=: 1",
    # documents
    "",
    "# only a comment\n",
    "---\n...\n",
    "--- 5\n",
    "--- text\n",
    "- 1\n- [2, 3]\n- {a: b}",
    "\ufeffa: 1",
    "a:\n- 1\n- 2\nb:\n  - x\n  - y",
    "sessions: [[0, 24], [7, 16.5]]\nreview_frames: {trend: H4, bias: D1}",
    "idle_text: \"Čekam signal.\"\nname: Šef\nemoji: \"📈\"",
    # refused documents
    "a: =",
    "a: <<",
    "<<: 1",
    "<<: [1]",
    "[1]: 2",
    "{a: 1}: 2",
    "a: 0b_",
    "a: 0x_",
    "a: !!int 1.5",
    "a: !!int",
    "a: !!bool maybe",
    "a: !!bool y",
    "a: 1\n---\nb: 2",
    "a: [1, 2",
    "a: \x01",
    "a: b: c",
]


def encode(value):
    """The value with non-finite floats replaced by {"$float": ...}."""
    if isinstance(value, float) and not math.isfinite(value):
        return {"$float": "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")}
    if isinstance(value, list):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {k: encode(v) for k, v in value.items()}
    return value


def as_json(value, **kw):
    """JSON text as json.dumps writes it, read back so the row stores a plain JSON value."""
    return json.loads(json.dumps(encode(value), **kw))


def main():
    rows = []
    for text in CASES:
        try:
            value = yaml.load(text, Loader=TextTimestampLoader)
        except Exception:  # noqa: BLE001 - any refusal counts
            rows.append({"yaml": text, "error": True})
            continue
        row = {"yaml": text, "expected": as_json(value)}
        plain = as_json(yaml.safe_load(text), default=str)
        if plain != row["expected"]:
            row["safe_load"] = plain
        rows.append(row)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "yaml_cases.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"generator": "testing/data/gen_yaml_cases.py", "pyyaml": yaml.__version__,
                   "cases": rows}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
