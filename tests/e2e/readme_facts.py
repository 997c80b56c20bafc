"""What README.md tells a new shop, checked against what the system is.

    python3 readme_facts.py REPOSITORY SANDREL_URL

- the set-up section gives exactly the two commands scripts/run and
  scripts/test, and every scripts/... it names is there to run;
- every key named with its code in "Using the till" is a key of the sample
  panel or grid with that label and code, and the sample binds that code;
  the number of decimals it states is the sample's;
- every path of "Where things land" under build/run is one that scripts/run
  makes, and the initial password's variable is the one it exports;
- every route of the setup program's table answers in the running setup
  program SANDREL_URL (on a scratch copy of the sample data) otherwise than a
  route it does not have.
"""
import json
import os
import re
import sys
import urllib.error
import urllib.request

repo, sandrel = sys.argv[1], sys.argv[2]
failures = []


def read(*parts):
    with open(os.path.join(repo, *parts), encoding="utf-8") as f:
        return f.read()


readme = read("README.md")
sections = dict(re.findall(r"^## (.+?)\n(.*?)(?=^## |\Z)", readme, re.S | re.M))
for name in ["Set-up", "Where things land", "Using the till", "Initial passwords", "The setup program's API",
             "What the system does not do"]:
    if name not in sections:
        failures.append("no section " + repr(name))
        sections[name] = ""

# The two set-up commands, and every script named.
commands = re.findall(r"^    (\S.*)$", sections["Set-up"], re.M)
if commands != ["scripts/run", "scripts/test"]:
    failures.append("set-up commands: %r" % commands)
for script in sorted(set(re.findall(r"\bscripts/[a-z_]+", readme))):
    if not os.access(os.path.join(repo, script), os.X_OK):
        failures.append(script + " is not a script of the repository")

# Keys: "Label (code" in the table of the till's use.
config = os.path.join("examples", "data", "config")
panel = json.loads(read(config, "panel_layout.json"))
grid = json.loads(read(config, "item_area_grid.json"))
bindings = json.loads(read(config, "key_bindings.json"))
logic = json.loads(read(config, "logic_settings.json"))
labels = {w["id"]: w.get("label", w["id"]) for w in panel["widgets"] if w["type"] == "button"}
keys = {(w.get("label"), w["scancode"]) for w in panel["widgets"] if w["type"] == "button" and "scancode" in w}
for p in grid["placements"]:
    keys.add((labels.get(p["button_id"]), 5000 + 720 * p["tab_index"] + 20 * p["y"] + p["x"]))
bound = {b["scancode"] for b in bindings["bindings"]}
named = re.findall(r"([A-ZÅÄÖ][\wåäö]*) \((\d+)\b", sections["Using the till"])
if len(named) < 15:
    failures.append("only %d keys named: %r" % (len(named), named))
for label, code in named:
    if (label, int(code)) not in keys:
        failures.append("no key %s with code %s in the sample panel or grid" % (label, code))
    if int(code) not in bound:
        failures.append("the sample binds nothing to %s (%s)" % (code, label))
decimals = re.search(r"`amount_entry.decimal_places` in `config/logic_settings.json` is (\d+)", readme)
if not decimals or int(decimals.group(1)) != logic["amount_entry"]["decimal_places"]:
    failures.append("the decimals stated are not the sample's")

# Where a run's files land, and the password's variable.
run_scripts = read("scripts", "run") + read("scripts", "shop_devices.sh")
for place in re.findall(r"`build/run/([^`]+)`", sections["Where things land"]):
    name = place.rstrip("/").split("/")[-1]
    # The data directory's own files are the programs' business, not the script's.
    if place.startswith("data/") or "*" in name:
        continue
    if name not in run_scripts:
        failures.append("scripts/run makes no build/run/" + place)
if "VEXO_INITIAL_PASSWORD_FILE" not in sections["Initial passwords"] or \
        "export VEXO_INITIAL_PASSWORD_FILE=" not in read("scripts", "run"):
    failures.append("the initial password's variable is not the one scripts/run exports")

# Routes: each answers otherwise than a route the setup program lacks
# (readme_facts.sh has stored the button image kaffe.png).
samples = {"SKU": "ingen-sådan", "CODE": "7310000000011", "KIND": "credit", "TYPE": "credit", "NUMBER": "1",
           "NAME": "kaffe.png"}


def answer(method, path):
    body = b"{}" if method == "POST" else None
    request = urllib.request.Request(sandrel + path, data=body, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=20) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


routes = 0
for methods, cell in re.findall(r"^\| ([A-Z, ]+) \| (`/.*?) \|", sections["The setup program's API"], re.M):
    for route in re.findall(r"`(/[^`]*)`", cell):
        path = re.sub(r"[A-Z]+", lambda m: samples.get(m.group(0), m.group(0)), route)
        for method in methods.split(", "):
            routes += 1
            lacking = answer(method, "/ingen_sadan_vag")
            got = answer(method, urllib.request.quote(path))
            if got == lacking:
                failures.append("%s %s answers as a route the setup program lacks: %d %r" %
                                (method, route, got[0], got[1][:80]))
if routes < 30:
    failures.append("only %d routes in the table" % routes)

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print("the README's commands, %d keys and %d routes are the system's" % (len(named), routes))
