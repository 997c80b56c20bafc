#!/usr/bin/env bash
# Checks a journal export with tools that know nothing of our code: xmllint
# must read it, the root must be in the instans namespace and every other
# element in the komponent namespace, and the children of the root and of
# each Kassakvitto, XDagrapport and ZDagrapport must come in the published
# order (optional elements may be missing, nothing may be out of place).
#
# Usage: check_xml.sh FILE...     exit 0 when every file passes
set -uo pipefail

instans=http://xmls.skatteverket.se/se/skatteverket/td/instans/utredningsstod/1.0
komponent=http://xmls.skatteverket.se/se/skatteverket/td/komponent/utredningsstod/1.0

# One entry per child; "?" after a name marks it optional, "|" separates alternatives.
root_order="BeteckningPaDetKassaregisterSomExportAvDataFranJournalminnetSkerIfran
TidpunktForNarExportAvDataFranJournalminnetSker ValdPeriodForExportAvDataFranJournalminne
BeteckningPaValdaKassaregisterForExportAvDataFranJournalminnenLISTA InformationOmForetaget
KassaregistersystemLISTA RegistreringLISTA"
receipt_order="ForetagetsNamn OrganisationsnummerEllerPersonnummer DenAdressDarForsaljningSker
DatumOchKlockslagNarKvittoFramstalls LopnummerForKassakvitto Kassabeteckning SaldaArtiklarLISTA
TotaltRabattbeloppPaKvitto? TotaltForsaljningsbeloppISvenskaKronor MervardesskattPaForsaljningsbeloppet
TotalaForsaljningssummorPerBetalningsmedelLISTA MervardesskattPaOlikaSkattesatserLISTA ElektronisktKassakvitto?
LopnummerForZDagrapportPaKvitto TillverkningsnummerForKontrollenheten
Kontrollkod|UtskriftAvKvittoUtanAttKontrollprogrammetHarKontaktMedKontrollservern"
report_head="ForetagetsNamn OrganisationsnummerEllerPersonnummer DatumOchKlockslagNarRapportFramstalls"
report_tail="TotalForsaljningssumma TotalaForsaljningssummorForOlikaHuvudgrupperLISTA?
MervardesskattPaOlikaSkattesatserLISTA VaxelkassansBeloppISvenskaKronor AntalSaldaVaror AntalSaldaTjanster
AntalKassakvitton AntalKassaladoppningar AntalKvittokopior TotaltBeloppPaKvittokopior
AntalKvittonSomTagitsFramIOvningslage TotaltBeloppIOvningslage TotalaForsaljningssummorPerBetalningsmedelLISTA
AntalReturer ReturernasBelopp RabatternasBelopp AntalOvrigaRegistreringarSomMinskatDagensForsaljningsbelopp
TotaltBeloppAvOvrigaRegistreringarSomMinskatDagensForsaljningsbelopp AntalOavslutadeForsaljningar
TotaltBeloppAvOavslutadeForsaljningar GrandTotalForsaljning GrandTotalRetur GrandTotalNetto"
x_order="$report_head Kassabeteckning $report_tail"
z_order="$report_head LopnummerForZDagrapport Kassabeteckning TillverkningsnummerForKassaregistret
ModellbeteckningForKassaregistret ModellEllerProgramForKassaregistret VersionsnummerForKassaregistret $report_tail"

# The pattern a space-separated list of children must match in full.
pattern() {
    local re="^" entry
    for entry in $1; do
        if [[ $entry == *\? ]]; then re+="(${entry%\?} )?"; else re+="(${entry}) "; fi
    done
    echo "$re\$"
}

root_re=$(pattern "$root_order")
receipt_re=$(pattern "$receipt_order")
x_re=$(pattern "$x_order")
z_re=$(pattern "$z_order")

check() {
    local file=$1 ns count
    xmllint --noout "$file" || { echo "$file: xmllint cannot read it"; return 1; }
    ns=$(xmllint --xpath 'namespace-uri(/*)' "$file")
    [ "$ns" = "$instans" ] || { echo "$file: the root is in '$ns'"; return 1; }
    count=$(xmllint --xpath "count(//*[namespace-uri()!='$komponent'])" "$file")
    [ "$count" = 1 ] || { echo "$file: $count elements outside the komponent namespace"; return 1; }

    # Each parent of interest with its children, one line each: "KIND child child ...".
    local lines kind children re checked=0
    lines=$(xmllint --format "$file" | awk '
        /^ *<[^\/?!]/ {
            match($0, /^ */); depth = RLENGTH / 2
            name = $0; sub(/^ *</, "", name); sub(/[ >\/].*/, "", name); sub(/^[^:]*:/, "", name)
            if (depth == 0) name = "ROOT"
            id[depth] = ++n; kind[n] = name
            if (depth > 0) { p = id[depth - 1]; children[p] = children[p] name " " }
        }
        END {
            for (i = 1; i <= n; i++)
                if (kind[i] ~ /^(ROOT|Kassakvitto|XDagrapport|ZDagrapport)$/) print kind[i] "\t" children[i]
        }')
    while IFS=$'\t' read -r kind children; do
        case $kind in
            ROOT) re=$root_re ;;
            Kassakvitto) re=$receipt_re ;;
            XDagrapport) re=$x_re ;;
            ZDagrapport) re=$z_re ;;
        esac
        [[ "$children" =~ $re ]] || { echo "$file: the children of a $kind are out of order: $children"; return 1; }
        checked=$((checked + 1))
    done <<<"$lines"
    [ "$checked" -ge 1 ] || { echo "$file: no root element found"; return 1; }
}

status=0
for file in "$@"; do
    check "$file" || status=1
done
exit $status
