#!/usr/bin/env bash
# Checks an SIE 4 file with nothing of our code: iconv and awk only.
#   sie_check.sh FILE
# Exit 0 when the file reads as PC8 (code pages 865 and 437), has CR LF line
# ends only and no byte-order mark, starts with the seven header records in
# order, lists every account it posts to with #KONTO, keeps every #TRANS
# inside a #VER's { } block and every #VER sums to 0.00 in whole öre.
# Otherwise exit 1 with one line per fault on standard error.
set -u
export LC_ALL=C
file=${1:?usage: sie_check.sh FILE}
[ -s "$file" ] || { echo "$file: missing or empty" >&2; exit 1; }

faults=0
fault() { echo "$file: $*" >&2; faults=$((faults + 1)); }

for page in CP865 CP437; do
    iconv -f "$page" -t UTF-8 "$file" > /dev/null 2>&1 || fault "does not decode as $page"
done
[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')" = efbbbf ] && fault "starts with a byte-order mark"
[ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' \n')" = 0a ] || fault "does not end with a line end"

awk -v file="$file" '
function fault(message) { printf "%s: line %d: %s\n", file, NR, message > "/dev/stderr"; bad = 1 }
# Öre of an amount written "-1234.50", "0.5" or "17": integer arithmetic on its digits.
function ore(text,    sign, whole, part, n) {
    sign = 1
    if (substr(text, 1, 1) == "-") { sign = -1; text = substr(text, 2) }
    if (text !~ /^[0-9]+(\.[0-9]?[0-9]?)?$/) { fault("amount " text " is no amount in kronor"); return 0 }
    n = split(text, part, ".")
    whole = part[1] * 100
    if (n == 2) whole += (length(part[2]) == 1 ? part[2] * 10 : part[2] + 0)
    return sign * whole
}
BEGIN {
    split("#FLAGGA 0|#PROGRAM |#FORMAT PC8|#GEN|#SIETYP 4|#ORGNR|#FNAMN ", header, "|")
}
{
    if (substr($0, length($0), 1) != "\r") fault("ends with a bare line feed")
    else $0 = substr($0, 1, length($0) - 1)
    if (index($0, "\r")) fault("holds a carriage return inside the line")
    if (NR <= 7 && index($0, header[NR]) != 1) fault("header record " NR " is not " header[NR])
    line = $0
    sub(/^[ \t]+/, "", line)
    if (line ~ /^#KONTO /) { split(line, w, " "); listed[w[2]] = 1 }
    else if (line ~ /^#VER /) { if (in_block) fault("#VER inside a block"); ver = NR; sum = 0; ver_open = 1 }
    else if (line == "{") {
        if (!ver_open) fault("a block without #VER")
        in_block = 1
    } else if (line == "}") {
        if (!in_block) fault("a block closed that was not open")
        else if (sum != 0) printf "%s: #VER of line %d sums to %d öre, not 0\n", file, ver, sum > "/dev/stderr"
        if (sum != 0) bad = 1
        in_block = 0; ver_open = 0
    } else if (line ~ /^#TRANS /) {
        if (!in_block) fault("#TRANS outside a #VER block")
        split(line, w, " ")
        used[w[2]] = NR
        rest = line
        if (!sub(/^#TRANS +[^ ]+ +\{[^}]*\} +/, "", rest)) { fault("#TRANS without an object list"); next }
        split(rest, a, " ")
        sum += ore(a[1])
    }
}
END {
    if (NR < 7) { printf "%s: only %d lines, fewer than the seven header records\n", file, NR > "/dev/stderr"; bad = 1 }
    if (in_block) { printf "%s: a block is not closed\n", file > "/dev/stderr"; bad = 1 }
    for (account in used) if (!(account in listed)) {
        printf "%s: account %s is posted to (line %d) but has no #KONTO\n", file, account, used[account] > "/dev/stderr"
        bad = 1
    }
    exit bad
}' "$file" || faults=$((faults + 1))

[ "$faults" -eq 0 ]
