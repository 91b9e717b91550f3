#!/usr/bin/env python3
"""The settings record with its default values as the pretty JSON writer writes it: python's json.dumps with one tab
per level, members in declaration order, enums by value name."""
import json
import os

rights = ["canLogin", "canKickPlayers", "canModifyWorld", "canInteractWithCraftingStations", "canInteractWithChests",
          "canInteractWithDecorativeStorage", "canInteractWithNPCs"]


def group(password, values):
    result = {"credentials": {"password": password}}
    result.update(zip(rights, values))
    return result


configuration = {
    "basicServerData": {"name": "Servername", "ipv4": "0.0.0.0", "port": 16365, "saveFolderPath": "./savedata"},
    "gameplayMode": "Adventure",
    "universeSize": "Normal",
    "universeId": 0,
    "hideConsoleWindow": False,
    "admins": group("owner_login_code_set_by_you1", [True] * 7),
    "users": group("", [True, False, True, True, True, True, True]),
    "guests": group("", [False] * 7),
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "configuration_defaults.json"), "wb") as f:
    f.write(json.dumps(configuration, indent="\t").encode("ascii"))
