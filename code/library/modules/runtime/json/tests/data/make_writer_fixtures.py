#!/usr/bin/env python3
"""Writes the expected output of the JSON writer tests with python's own json module.

The pretty form of the writer is json.dumps with one tab per level and ": " after keys; the compact form uses no
blanks. Strings keep their UTF-8 (ensure_ascii=False), so both writers escape only the quote, the backslash and the
control characters. The document has no empty containers and no floats, whose forms differ by design.
"""
import json
import os

document = {
    "name": "caf\u00e9 \"quoted\" 100% \\ back/slash",
    "count": 3,
    "negative": -42,
    "big": 18446744073709551615,
    "flags": [True, False, None],
    "nested": {"a": 1, "b": "two\ttab\nline\u0001ctl\u007fdel\bbs\fff\rcr"},
    "emoji": "\U0001F600",
    "list": [1, 2, [3, 4], {"k": "v"}],
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "writer_pretty.json"), "wb") as f:
    f.write(json.dumps(document, indent="\t", ensure_ascii=False).encode("utf-8"))
with open(os.path.join(here, "writer_compact.json"), "wb") as f:
    f.write(json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode("utf-8"))
