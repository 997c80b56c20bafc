#!/usr/bin/env bash
# The till program killed at random moments while it sells cash receipts,
# again and again on one data directory, against the simulated control unit
# behind pellico's serial bridge: the journal export must hold every receipt
# the unit signed, once, with the unit's total, and no sale line twice. The
# unit's own record of what it signed (its --signed file) is the reference,
# not the journal. journal_crash_till.py drives the till and compares. Inside
# a network namespace of its own, so the sample data's fixed ports are free.
#
# Usage: journal_crash_till.sh BUILD_DIR
# JOURNAL_CRASH_TILL_SEED repeats a run's moments; JOURNAL_CRASH_TILL_KILLS
# sets how many kills (0: the same sales and comparison without a kill).
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../examples/data"

source "$here/../support/own_netns.sh"
source "$here/../support/scratch_dir.sh"
source "$here/../../scripts/shop_devices.sh"

cp -r "$sample" data
rm -rf data/journal data/*.db
# Amounts are typed in öre.
jq '.amount_entry.decimal_places = 0' "$sample/config/logic_settings.json" >data/config/logic_settings.json
# The export names the register by its serial number.
jq '.serialno = "CC1234"' "$sample/config/control_unit.json" >data/config/control_unit.json

CONTROL_UNIT_OPTIONS="--signed $T/signed.ndjson"
start_shop_devices "$build" "$T" || fail "the devices did not start: $(cat ./*.log)"
# The unit makes its record when it starts; the driver reads it from the first start on.
touch signed.ndjson

python3 "$here/journal_crash_till.py" "$build/src/bin/morvane/morvane" "$build/tests/tools/export_journal" \
    data signed.ndjson || fail "the run above"
