#!/usr/bin/env python3
"""The settings record with its default values as the pretty JSON writer writes it: python's json.dumps with one tab
per level, members in declaration order, enums by value name."""
import json
import os

rights = ["canEnter", "canRemoveOthers", "canBuild", "canUseBenches", "canOpenBoxes",
          "canOpenShelves", "canTalk"]


def group(code, values):
    result = {"badge": {"code": code}}
    result.update(zip(rights, values))
    return result


configuration = {
    "hostRecord": {"name": "Samplename", "address": "0.0.0.0", "port": 4321, "folderPath": "./samples"},
    "playStyle": "Calm",
    "areaSize": "Normal",
    "areaId": 0,
    "quiet": False,
    "leaders": group("sample_badge_code", [True] * 7),
    "members": group("", [True, False, True, True, True, True, True]),
    "visitors": group("", [False] * 7),
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "configuration_defaults.json"), "wb") as f:
    f.write(json.dumps(configuration, indent="\t").encode("ascii"))
