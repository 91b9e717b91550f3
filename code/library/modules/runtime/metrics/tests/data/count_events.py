# The number of events in an analytics batch; fails when the file is not one complete JSON document.
import json
import sys

with open(sys.argv[1], encoding="utf-8") as body:
    print(len(json.load(body)["eventList"]))
