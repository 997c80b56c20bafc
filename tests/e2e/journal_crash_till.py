#!/usr/bin/env python3
"""The till program killed with SIGKILL at random moments while it sells cash
receipts, then started again on the same data directory; at the end the tax
agency's journal export is held against the control unit's own record of what
it signed (the simulator's --signed file), not against the journal:

  - every receipt the unit signed is exported exactly once, with the unit's
    total and one of the control codes the unit gave that number;
  - every exported receipt is one the unit signed;
  - no sale line is exported in two receipts.

The moments are drawn from a seed: during the start-up, anywhere in the
selling, at a fraction of a payment's own duration after the cash key, or
right after the unit has written its signature (the moment a stop must not
cost the receipt). Every start after a kill must serve again.

Usage: journal_crash_till.py MORVANE EXPORT_JOURNAL DATA_DIR SIGNED_FILE
Environment: JOURNAL_CRASH_TILL_SEED repeats a run's moments;
JOURNAL_CRASH_TILL_KILLS sets the number of kills (0: the sales and the
comparison without any kill).
"""

import glob
import http.client
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

KOMPONENT = "http://xmls.skatteverket.se/se/skatteverket/td/komponent/utredningsstod/1.0"
GROUP_KEYS = (5000, 5720, 5040)  # Kaffe, Bröd, Te
CASH = 211
DIGIT = 200
# Kinds of moment, by weight: the start-up, the selling, the payment, the
# signature.
MOMENTS = ("start-up",) * 1 + ("selling",) * 2 + ("payment",) * 4 + ("signature",) * 3


class Stopped(Exception):
    """The till is gone (it was killed, or it ended by itself)."""


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Till:
    """One start of the till program, on its own port."""

    def __init__(self, morvane, data_dir, port, logs):
        self.port = port
        self.out = os.path.join(logs, f"out.{port}.log")
        self.err = os.path.join(logs, f"err.{port}.log")
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen(
                [morvane, "--data-dir", data_dir, "--http", f"127.0.0.1:{port}", "--ws", "127.0.0.1:0"],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.started = time.monotonic()

    def text(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_until_serving(self, timeout=30):
        """Until the till serves and has asked the control unit; a start that
        ends by itself is a refused start."""
        serving = f"Static client + config -> http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.text(self.out)
            if serving in out and "CleanCash kontrollenhet reachable" in out:
                return
            if self.process.poll() is not None:
                raise Stopped(f"the till ended with {self.process.returncode}: {self.text(self.err)[-2000:]}")
            time.sleep(0.01)
        fail(f"the till did not serve within {timeout} s: {self.text(self.out)} {self.text(self.err)[-2000:]}")

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            headers = {"Content-Type": "application/json"} if body else {}
            connection.request(method, path, body=json.dumps(body) if body else None, headers=headers)
            answer = connection.getresponse().read()
            return json.loads(answer)
        except (OSError, http.client.HTTPException, ValueError) as e:
            # Cut off by the kill; a till that lives on answered wrongly.
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                fail(f"{method} {path} on a running till: {e}")
            raise Stopped(str(e)) from e
        finally:
            connection.close()

    def key(self, scancode):
        self.request("POST", "/key_press", {"scancode": scancode, "event_type": "make"})
        state = self.request("POST", "/key_press", {"scancode": scancode, "event_type": "break"})
        error = state.get("payload", {}).get("last_error")
        if error is not None:
            fail(f"key {scancode} answered: {error}")
        return state

    def kill(self):
        try:
            self.process.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the till did not stop on SIGTERM")


class Killer(threading.Thread):
    """Kills the till `delay` seconds after it is armed, or, for a signature
    moment, that long after the unit's record grows past what it held then."""

    def __init__(self, till, delay, signed_file=None):
        super().__init__(daemon=True)
        self.till, self.delay, self.signed_file = till, delay, signed_file
        self.armed = threading.Event()
        self.size = 0

    def arm(self):
        if self.signed_file and not self.armed.is_set():
            self.size = os.path.getsize(self.signed_file)
        self.armed.set()

    def run(self):
        self.armed.wait()
        if self.signed_file:
            while os.path.getsize(self.signed_file) == self.size:
                if self.till.process.poll() is not None:
                    return
                time.sleep(0.0005)
        time.sleep(self.delay)
        self.till.kill()


def sell(till, rng, before_cash=None):
    """One receipt of one to three open amounts, paid in cash; `before_cash`
    is called just before the cash key goes."""
    for _ in range(rng.randint(1, 3)):
        for digit in str(rng.randint(1, 9999)):
            till.key(DIGIT + int(digit))
        till.key(rng.choice(GROUP_KEYS))
    if before_cash:
        before_cash()
    started = time.monotonic()
    till.key(CASH)
    return time.monotonic() - started


def read_signed(path):
    """The unit's record, in order: (receipt number, total, control code)."""
    with open(path, encoding="utf-8") as f:
        return [(r["receipt_number"], r["total"].replace(",", "."), r["control_code"]) for r in map(json.loads, f)]


def journal_says(data_dir, number):
    """What the journal holds under a receipt number, to explain a fault."""
    said = []
    for name in sorted(glob.glob(os.path.join(data_dir, "journal", "journal_z*.ndjson"))):
        with open(name, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                if str(event.get("receipt_number")) == number:
                    said.append(event.get("event_type", "?") + (f" ({event['reason']})" if "reason" in event else ""))
    return ", ".join(said) or "nothing"


def compare(export_path, record):
    """What the export lacks or holds wrongly against the unit's record, as
    (receipt number, fault)."""
    signed = {}
    for number, total, code in record:
        signed.setdefault(number, []).append((total, code))
    ns = {"k": KOMPONENT}
    exported = {}
    faults = []
    line_owner = {}
    for receipt in ET.parse(export_path).getroot().iter(f"{{{KOMPONENT}}}Kassakvitto"):
        number = receipt.findtext("k:LopnummerForKassakvitto", namespaces=ns)
        total = receipt.findtext("k:TotaltForsaljningsbeloppISvenskaKronor", namespaces=ns)
        code = receipt.findtext("k:Kontrollkod", namespaces=ns)
        exported.setdefault(number, []).append((total, code))
        for line in receipt.iterfind("k:SaldaArtiklarLISTA/k:SaldArtikel", namespaces=ns):
            line_id = line.findtext("k:IdentitetsbeteckningForRegistreringAvArtiklar", namespaces=ns)
            if line_id in line_owner:
                faults.append(
                    (number, f"sale line {line_id} exported in receipt {line_owner[line_id]} and again in {number}"))
            line_owner[line_id] = number
    for number, signatures in sorted(signed.items(), key=lambda item: int(item[0])):
        totals = {total for total, _ in signatures}
        got = exported.get(number, [])
        if len(totals) > 1:
            faults.append((number, f"the unit signed receipt {number} with totals {sorted(totals)}"))
        if not got:
            faults.append((number, f"receipt {number} signed by the unit at {signatures[0][0]} kr is not exported"))
        elif len(got) > 1:
            faults.append((number, f"receipt {number} exported {len(got)} times"))
        elif got[0][0] not in totals:
            faults.append((number, f"receipt {number} exported at {got[0][0]} kr, the unit signed {sorted(totals)}"))
        elif got[0][1] not in {code.ljust(59, "0")[:59] for _, code in signatures}:
            faults.append((number, f"receipt {number} exported with control code {got[0][1]}, not one the unit gave"))
    for number in exported:
        if number not in signed:
            faults.append((number, f"receipt {number} exported but never signed by the unit"))
    return faults, len(exported)


def main():
    morvane, export_journal, data_dir, signed_file = sys.argv[1:5]
    kills = int(os.environ.get("JOURNAL_CRASH_TILL_KILLS", "40"))
    seed = int(os.environ.get("JOURNAL_CRASH_TILL_SEED", str(random.SystemRandom().randrange(2**32))))
    print(f"seed {seed}, {kills} kills", flush=True)
    # The moments come from the seed alone; the sales' amounts from a stream
    # of their own, as how many sales a run holds depends on the timing.
    plan = random.Random(seed)
    rng = random.Random(seed + 1)
    logs = os.path.dirname(os.path.abspath(signed_file))
    port = 10000
    payment_times = [0.2]
    start_times = [1.0]
    moments = {}
    runs = []  # (kill, moment, the unit's record's length before the start and after the kill)
    began = time.monotonic()

    for kill in range(kills):
        port += 1
        moment = plan.choice(MOMENTS)
        fraction = plan.random()
        unarmed_sales = plan.randrange(3)
        moments[moment] = moments.get(moment, 0) + 1
        signed_before = len(read_signed(signed_file))
        till = Till(morvane, data_dir, port, logs)
        if moment == "start-up":
            time.sleep(fraction * statistics.median(start_times))
            till.kill()
            till.process.wait()
            runs.append((kill, moment, signed_before, len(read_signed(signed_file))))
            continue
        try:
            till.wait_until_serving()
        except Stopped as e:
            fail(f"kill {kill}: the start after a kill was refused: {e}")
        start_times.append(time.monotonic() - till.started)
        if moment == "signature":
            killer = Killer(till, fraction * 0.005, signed_file)
        elif moment == "payment":
            killer = Killer(till, fraction * 1.2 * statistics.median(payment_times))
        else:
            killer = Killer(till, fraction * 1.5)
        killer.start()
        try:
            for _ in range(unarmed_sales):
                payment_times.append(sell(till, rng))
            if moment == "selling":
                killer.arm()
            for _ in range(20):
                sell(till, rng, killer.arm)
            fail(f"kill {kill}: the till was never killed ({moment} moment)")
        except Stopped:
            pass
        till.process.wait()
        if till.process.returncode != -signal.SIGKILL:
            fail(f"kill {kill}: the till ended with {till.process.returncode}: {till.text(till.err)[-2000:]}")
        runs.append((kill, moment, signed_before, len(read_signed(signed_file))))
    print(f"{kills} kills in {time.monotonic() - began:.1f} s: {moments}", flush=True)

    # A last start settles what the last kill cut short and must sell as usual.
    port += 1
    till = Till(morvane, data_dir, port, logs)
    try:
        till.wait_until_serving()
        for _ in range(3):
            sell(till, rng)
    except Stopped as e:
        fail(f"the last start: {e}")
    till.stop()

    exported = subprocess.run([export_journal, data_dir], capture_output=True, text=True)
    if exported.returncode != 0:
        fail(f"the export failed: {exported.stderr}")
    record = read_signed(signed_file)
    faults, receipts = compare(exported.stdout.strip(), record)
    print(f"the unit signed {len(record)} times, the export holds {receipts} receipt numbers", flush=True)
    if faults:
        # Each fault with the kill that ended the run its receipt was signed in, and the journal's lines.
        told = []
        for number, fault in faults:
            for kill, moment, first, end in runs:
                if any(n == number for n, _, _ in record[first:end]):
                    fault += f"; signed in the run ended by kill {kill} ({moment} moment)"
            told.append(f"{fault}; the journal: {journal_says(data_dir, number)}")
        fail(f"seed {seed}: the export and the unit's record disagree ({len(told)}):\n  " + "\n  ".join(told))
    print("PASS")


if __name__ == "__main__":
    main()
