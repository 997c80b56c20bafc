"""What README.md tells a new shop, checked against what the system does.

    python3 readme_facts.py REPOSITORY BUILD_DIR RUN_ROOT

Read from the text:
- the set-up section gives exactly the two commands scripts/run and
  scripts/test, and every scripts/... it names is there to run;
- every key named with its code in "Using the till" is a key of the sample
  panel or grid with that label and code, and the sample binds that code;
  the number of decimals it states is the sample's.
Done as written, on the shop `scripts/run --shop-network` starts in RUN_ROOT
(for build/run) with the programs of BUILD_DIR, on a fresh copy of the
sample data:
- the setup program from another machine, with the address scripts/run
  prints and the initial password; refused without the password;
- the credit note's two commands; the unknown barcode answered with a price
  and a group button; the product posted to /products, then scanned;
- the journal export: the settings edited, the shop started again, the code
  typed and the key pressed;
- the second till's data directory made by its command, on which a till
  sells the posted product from this machine's register;
- after a Z report every place "Where things land" names is there, and
  nothing under the run folder is readable by others;
- every route of the setup program's table answers otherwise than a route
  it does not have.
"""
import base64
import binascii
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

repo, build, root = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []
TILL = "http://127.0.0.1:8090"
SETUP = "http://127.0.0.1:8092"


def fail_now(text):
    print("FAIL: " + text)
    sys.exit(1)


def read(*parts):
    with open(os.path.join(repo, *parts), encoding="utf-8") as f:
        return f.read()


def until(test, what, seconds=30):
    """Polls `test` (bounded) until it gives something true, and gives that."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    fail_now("waited in vain for " + what)


readme = read("README.md")
sections = dict(re.findall(r"^## (.+?)\n(.*?)(?=^## |\Z)", readme, re.S | re.M))
for name in ["Set-up", "Where things land", "Using the till", "Initial passwords", "The setup program's API",
             "What the system does not do"]:
    if name not in sections:
        failures.append("no section " + repr(name))
        sections[name] = ""
using, api = sections["Using the till"], sections["The setup program's API"]


def find(pattern, text, what):
    match = re.search(pattern, text, re.S | re.M)
    if not match:
        fail_now("README.md no longer says " + what)
    return match


def in_root(path):
    """A README path under build/run/ as it is in this run's folder."""
    return os.path.join(root, path[len("build/run/"):]) if path.startswith("build/run/") else path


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
code_of = {w.get("label"): w["scancode"] for w in panel["widgets"] if w["type"] == "button" and "scancode" in w}
for p in grid["placements"]:
    code_of.setdefault(labels.get(p["button_id"]), 5000 + 720 * p["tab_index"] + 20 * p["y"] + p["x"])
keys = set(code_of.items())
bound = {b["scancode"] for b in bindings["bindings"]}
named = re.findall(r"([A-ZÅÄÖ][\wåäö]*) \((\d+)\b", using)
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
if "VEXO_INITIAL_PASSWORD_FILE" not in sections["Initial passwords"] or \
        "export VEXO_INITIAL_PASSWORD_FILE=" not in read("scripts", "run"):
    failures.append("the initial password's variable is not the one scripts/run exports")


# --- The shop, as scripts/run --shop-network starts it ---

def http(method, url, body=None, headers=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    request = urllib.request.Request(url, data=data, method=method,
                                     headers=dict({"Content-Type": "application/json"}, **(headers or {})))
    try:
        with urllib.request.urlopen(request, timeout=20) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except urllib.error.URLError:
        return 0, b""


def shell(command):
    """A README command as a user runs it, from the repository."""
    done = subprocess.run(["bash", "-c", command], cwd=repo, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class Shop:
    def __init__(self):
        self.starts = 0

    def start(self):
        self.starts += 1
        self.log = os.path.join(os.path.dirname(root), "run%d.log" % self.starts)
        env = dict(os.environ, VEXO_RUN_ROOT=root, VEXO_BUILD=build)
        with open(self.log, "w") as out:
            self.process = subprocess.Popen(["bash", "scripts/run", "--shop-network"], cwd=repo, env=env,
                                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        until(lambda: "Till on " in self.output() or self.process.poll() is not None, "the shop to start")
        if self.process.poll() is not None:
            fail_now("the shop did not start: " + self.output())
        till_log = os.path.join(root, "shop", "till.log")
        until(lambda: open(till_log, encoding="utf-8", errors="replace").read().count(
            "CleanCash kontrollenhet reachable") >= self.starts, "the till to reach the control unit")

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        self.process.wait(timeout=30)
        until(lambda: subprocess.run(["ss", "-Hltn", "sport = :8090 or sport = :8092 or sport = :8080"],
                                     capture_output=True, text=True).stdout == "", "the shop to stop")


def key(code):
    http("POST", TILL + "/key_press", {"scancode": code, "event_type": "make"})
    return json.loads(http("POST", TILL + "/key_press", {"scancode": code, "event_type": "break"})[1])["payload"]


def typed(text):
    state = None
    for c in text:
        state = key(213 if c == "," else 200 + int(c))
    return state


def scanned(value):
    status, _ = http("POST", TILL + "/device_event", {"device_type": "scanner", "value": value})
    if status != 200:
        failures.append("the scanner line %s: %d" % (value, status))
    return json.loads(http("GET", TILL + "/state")[1])["payload"]


def minor(kronor):
    whole, _, ore = kronor.partition(",")
    return int(whole) * 100 + int((ore + "00")[:2])


def manufacturing_number():
    """The number the control unit reported at the till's latest start."""
    told = re.findall(r"CleanCash tillverkningsnummer: (\S+)",
                      open(os.path.join(root, "shop", "till.log"), encoding="utf-8", errors="replace").read())
    if not told:
        fail_now("the till did not print the control unit's manufacturing number")
    return told[-1]


def pay_and_hand_out():
    paid = key(code_of["Kontant"])
    # The waiting receipt's "Kassa" line: the unit's number, as the README says.
    rows = [[c["text"] for c in line["columns"]] for line in paid["receipt_display_lines"]]
    if ["Kassa", manufacturing_number()] not in rows:
        failures.append("the receipt's Kassa line is not the unit's number: %r" % rows)
    key(code_of["Kvitto"])


shop = Shop()
shop.start()
try:
    # The setup program from another machine.
    address = find(r"from other machines: http://([0-9.]+):8092", shop.output(), "where scripts/run prints the "
                   "address for other machines").group(1)
    if address.startswith("127."):
        failures.append("the address for other machines is " + address)
    password = open(os.path.join(root, "initial_password")).readline().strip()
    remote = find(r"`(curl -u kassa:PASSWORD http://ADDRESS:8092/\S+)`", api, "the remote call").group(1)
    status, answer = shell(remote.replace("PASSWORD", password).replace("ADDRESS", address))
    if status != 0 or not answer.startswith("{"):
        failures.append("%s from another machine: %d %r" % (remote, status, answer[:200]))
    status, answer = shell(remote.replace("-u kassa:PASSWORD ", "-o /dev/null -w %{http_code} ")
                           .replace("ADDRESS", address))
    if answer != "401":
        failures.append("without the password from another machine: %s" % answer)

    # The credit note for trying.
    issue, codes = find(r"A credit note for trying: `(curl [^`]+)` issues one of [^;]+; `(curl [^`]+)` gives",
                        using, "the credit note's commands").groups()
    status, answer = shell(issue)
    if status != 0 or json.loads(answer or "{}").get("number") != 1:
        failures.append("%s: %r" % (issue, answer[:200]))
    status, answer = shell(codes)
    if status != 0 or "manual" not in answer:
        failures.append("%s: %r" % (codes, answer[:200]))
    else:
        # Paid with its amount and checksumman, typed as the key table says.
        row = find(r"^\| pay with a credit note \| ([^\n]*) \|$", using, "how a credit note pays").group(1)
        printed, typed_as = find(r"`(\d+ \d{4})` is typed `(\d+)`", row, "how checksumman is typed").groups()
        credit = find(r"Tillgodo \((\d+)\)", row, "the credit key").group(1)
        if printed.replace(" ", "") != typed_as:
            failures.append("checksumman %s is not %s without its blank" % (typed_as, printed))
        typed("50")
        key(code_of["Bryggkaffe"])
        typed("50")
        asked = key(int(credit))
        if "ange checksumman" not in (asked["prompt"] or ""):
            failures.append("Tillgodo asks %r" % asked["prompt"])
        typed(json.loads(answer)["manual"].replace(" ", ""))
        redeemed = key(int(credit))
        rows = [line["columns"][0]["text"] for line in redeemed["receipt_display_lines"] if line["columns"]]
        if redeemed["last_error"] or redeemed["prompt"] or "BETALT (TILLGODO)" not in rows:
            failures.append("the credit note with its checksumman: %r %r %r" % (redeemed["last_error"],
                                                                              redeemed["prompt"], rows))
        key(code_of["Kvitto"])

    # The unknown barcode, answered with a price and a group button.
    barcode, price, button, name, amount, show = find(
        r"scan `(\d+)`, type `([\d,]+)` and press (\w+): the receipt gets the line \"([^\"]+)\" at ([\d,]+) kr, "
        r"and `(curl [^`]+)` shows", using, "how an unknown barcode is answered").groups()
    state = scanned(barcode)
    if (state["mode"], state["barcode"]) != ("registering_product", barcode):
        failures.append("an unknown barcode shows %r" % [state["mode"], state["barcode"]])
    typed(price)
    state = key(code_of[button])
    if state["cart_lines"][-1:] != [{"group_name": name, "amount_minor": minor(amount)}]:
        failures.append("after %s and %s: %r %r" % (price, button, state["cart_lines"], state["last_error"]))
    status, answer = shell(show)
    product = json.loads(answer or "{}")
    if (product.get("name"), product.get("barcodes")) != (name, [barcode]):
        failures.append("%s: %r" % (show, answer[:200]))
    pay_and_hand_out()

    # A product posted to the register, then scanned at the till.
    post = find(r"^    (curl -s -d '(\{.*?\})' http://127\.0\.0\.1:8092/products)$", api, "the body of POST "
                "/products")
    body = json.loads(post.group(2))
    status, answer = shell(post.group(1))
    if status != 0 or json.loads(answer or "{}").get("sku") != body["sku"]:
        failures.append("%s: %r" % (post.group(1), answer[:200]))
    posted_barcode = find(r"when its barcode, `(\d+)`, is scanned", api, "that the till sells it").group(1)
    state = scanned(posted_barcode)
    if state["cart_lines"] != [{"group_name": body["name"], "amount_minor": body["sale_price_minor"]}]:
        failures.append("the posted product scanned: %r %r" % (state["cart_lines"], state["last_error"]))
    pay_and_hand_out()

    # The journal export: the settings edited, the shop started again.
    export = find(r"The journal export for the tax agency:(.*?)(?:\n\n|\Z)", using, "how to start the journal "
                  "export").group(1)
    folder = find(r"`(build/run/data/config/)`", export, "which settings to edit").group(1)
    edits = re.findall(r"in `(\w+\.json)` \(`([^`]+)`\)", export)
    if len(edits) != 1:
        failures.append("the journal export's edits: %r" % edits)
    for file, fragment in edits:
        path = os.path.join(in_root(folder), file)
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        settings.update(json.loads("{" + fragment + "}"))
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f, indent=2)
    if "Ctrl-C" not in export or "scripts/run" not in export:
        failures.append("the journal export does not say how to start the till again")
    shop.stop()
    shop.start()
    code, button, answered, place = find(
        r"type `(\d+)` and press (\w+): the till answers \"([^\"]+)\" and the file, `(build/run/[^`]+)`", export,
        "the keys of the journal export").groups()
    typed(code)
    exported = key(code_of[button])
    message = exported["last_info"] or ""
    written = message[len(answered):].strip()
    if exported["last_error"] or not message.startswith(answered) or not os.path.isfile(written) or \
            os.path.realpath(written) not in map(os.path.realpath, glob.glob(in_root(place))):
        failures.append("the journal export answered %r, error %r; %s holds %r" % (
            message, exported["last_error"], place, glob.glob(in_root(place))))
    else:
        # Which number and which designation stand in it.
        xml = open(written, encoding="utf-8").read()
        designation = json.load(open(os.path.join(root, "data", "config", "company_info.json")))["posId"]
        def stands(element, value):
            return re.search(r"<(?:\w+:)?%s>%s<" % (element, re.escape(value)), xml) is not None
        if not stands("TillverkningsnummerForKassaregistret", manufacturing_number()):
            failures.append("the export's manufacturing number is not the unit's")
        if not stands("Kassabeteckning", designation):
            failures.append("the export's Kassabeteckning is not posId " + designation)
    if key(200)["last_info"] is not None:
        failures.append("the export's notice stays after the next key")

    # The second till's data directory, on "another machine" with this repository.
    second = find(r"^    (cp -r examples/data \.\./kassa2 [^\n]*)$", api, "how a second till is set up").group(1)
    till_key = open(os.path.join(root, "data", "config", "kassanyckel.txt")).readline().strip()
    machine = os.path.join(os.path.dirname(root), "machine2", "repository")
    os.makedirs(machine)
    os.symlink(os.path.join(repo, "examples"), os.path.join(machine, "examples"))
    done = subprocess.run(["bash", "-c", second.replace("ADDRESS", address).replace("KEY", till_key)], cwd=machine,
                          capture_output=True, text=True, timeout=60)
    kassa2 = os.path.join(os.path.dirname(machine), "kassa2")
    if done.returncode != 0:
        failures.append("the second till's command: %s" % done.stderr)
    else:
        designation = json.load(open(os.path.join(kassa2, "config", "company_info.json")))["posId"]
        if designation == json.load(open(os.path.join(root, "data", "config", "company_info.json")))["posId"]:
            failures.append("the second till has the first one's designation " + designation)
        titles = [w.get("label") for w in json.load(open(os.path.join(kassa2, "config", "panel_layout.json")))["widgets"]
                  if w.get("id") == "title"]
        if titles != [designation]:
            failures.append("the second till's page is titled %r, its designation is %r" % (titles, designation))
        with open(os.path.join(kassa2, "till.log"), "w") as log:
            other = subprocess.Popen([os.path.join(build, "src", "bin", "morvane", "morvane"), "--data-dir", kassa2,
                                      "--http", "127.0.0.1:18090", "--ws", "127.0.0.1:0"], stdout=log,
                                     stderr=subprocess.STDOUT)
        try:
            until(lambda: other.poll() is not None or http("GET", "http://127.0.0.1:18090/server_info.json")[0] == 200,
                  "the second till to start")
            if other.poll() is not None:
                fail_now("the second till did not start: " + open(log.name).read()[-600:])
            status, _ = http("POST", "http://127.0.0.1:18090/device_event",
                             {"device_type": "scanner", "value": posted_barcode})
            lines = json.loads(http("GET", "http://127.0.0.1:18090/state")[1])["payload"]["cart_lines"]
            if lines != [{"group_name": body["name"], "amount_minor": body["sale_price_minor"]}]:
                failures.append("the second till sells %r: %s" % (lines, open(log.name).read()[-600:]))
        finally:
            other.kill()
            other.wait()

    # Where things land after a Z report, and who may read it.
    z_report = key(code_of["Z"])["last_error"]
    if z_report:
        failures.append("the Z report: " + z_report)
    places = re.findall(r"`(build/run/[^`*]+?)`", sections["Where things land"])
    end = time.monotonic() + 30
    while time.monotonic() < end and not all(os.path.exists(in_root(place)) for place in places):
        time.sleep(0.05)
    for place in places:
        if not os.path.exists(in_root(place)):
            failures.append("the run made no " + place)
    open_to_others = subprocess.run(["find", root, "!", "-type", "l", "-perm", "/o=rwx"], capture_output=True,
                                    text=True).stdout
    if open_to_others:
        failures.append("readable by others: " + open_to_others)

    # Routes: each answers otherwise than a route the setup program lacks.
    # Last, since posts of an empty body may change the shop's settings.
    png = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==")
    http("POST", SETUP + "/button_images", {"name": "kaffe.png", "data": png})
    logo_body = find(r"`/logo/image` \|[^|\n]*the body is `(\{[^`]*\})`", api, "the body of POST /logo/image").group(1)
    # The body as the README shows it, sent as it stands: its data is a PNG's Base64 text.
    shown = json.loads(logo_body)["data"]
    try:
        is_png = base64.b64decode(shown, validate=True).startswith(b"\x89PNG\r\n\x1a\n")
    except binascii.Error:
        is_png = False
    if not is_png:
        failures.append("the README's body of POST /logo/image holds no PNG as Base64 text: %r" % shown)
    uploaded = http("POST", SETUP + "/logo/image", logo_body.encode())
    if uploaded[0] != 200:
        failures.append("POST /logo/image with the body the README gives: %d %r" % (uploaded[0], uploaded[1][:200]))
    samples = {"SKU": "ingen-sådan", "CODE": "7310000000011", "KIND": "credit", "TYPE": "credit", "NUMBER": "1",
               "NAME": "kaffe.png"}
    routes = 0
    for methods, cell in re.findall(r"^\| ([A-Z, ]+) \| (`/.*?) \|", api, re.M):
        for route in re.findall(r"`(/[^`]*)`", cell):
            path = re.sub(r"[A-Z]+", lambda m: samples.get(m.group(0), m.group(0)), route)
            for method in methods.split(", "):
                routes += 1
                body = b"{}" if method == "POST" else None
                lacking = http(method, SETUP + "/ingen_sadan_vag", body)
                got = http(method, SETUP + urllib.request.quote(path), body)
                if got == lacking:
                    failures.append("%s %s answers as a route the setup program lacks: %d %r" %
                                    (method, route, got[0], got[1][:80]))
    if routes < 30:
        failures.append("only %d routes in the table" % routes)
finally:
    shop.stop()

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print("the README's commands, %d keys and %d routes are the system's" % (len(named), routes))
