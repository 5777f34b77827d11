#!/bin/sh
# Checks of tools/man-tables on a small page and document of its own: it makes
# a document's table from the page's list, passes a document that agrees,
# fails, naming the document, one whose table was edited by hand or whose
# place names no list in the page.
#   man_tables_test.sh SCRIPT
set -u
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failed=0
page=$tree/page.1
doc=$tree/doc.md

cat >"$page" <<'PAGE'
.TH T 1
.SH FILES
.TP
.B T.CFG
The settings:
.RS
.TP 4
.B 1
the name, as in
.B JOHN
.TP
.B 2
a pipe
.RB ( a|b )
and a dash \- here
.RE
.IP
Read as items.
.SH EXIT STATUS
.TP
.B 0
A normal end.
.TP
.B 255
A fatal error.
.PP
Not part of the table.
PAGE
cat >"$doc" <<'DOC'
# Doc
<!-- from kestin.1: EXIT STATUS; columns: code | when -->
<!-- end of the table from kestin.1 -->
text between
<!-- from kestin.1: FILES > T.CFG; columns: line | holds -->
| stale | row |
<!-- end of the table from kestin.1 -->
DOC

ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failed=1; }

sh "$script" "$page" "$doc" >/dev/null || fail "writing the tables"
cat >"$tree/want.md" <<'WANT'
# Doc
<!-- from kestin.1: EXIT STATUS; columns: code | when -->
| code | when |
|---|---|
| `0` | A normal end. |
| `255` | A fatal error. |
<!-- end of the table from kestin.1 -->
text between
<!-- from kestin.1: FILES > T.CFG; columns: line | holds -->
| line | holds |
|---|---|
| `1` | the name, as in `JOHN` |
| `2` | a pipe (`a\|b`) and a dash - here |
<!-- end of the table from kestin.1 -->
WANT
if cmp -s "$doc" "$tree/want.md"; then ok "the tables are made from the page's lists"
else fail "the tables made:"; diff -u "$tree/want.md" "$doc"; fi

if sh "$script" --check "$page" "$doc" >/dev/null; then ok "a document that agrees passes"
else fail "a document that agrees fails the check"; fi

sed 's/A fatal error\./A fatal error, or a bad drive./' "$doc" >"$tree/edited.md"
out=$(sh "$script" --check "$page" "$tree/edited.md" 2>&1)
if [ $? -ne 0 ] && printf '%s\n' "$out" | grep -qF "edited.md does not agree"; then
    ok "a table edited by hand fails, naming its document"
else fail "a table edited by hand: $out"; fi
cmp -s "$tree/edited.md" "$doc" && fail "the check rewrote the document"

sed 's/EXIT STATUS;/EXIT CODES;/' "$doc" >"$tree/nowhere.md"
out=$(sh "$script" --check "$page" "$tree/nowhere.md" 2>&1)
if [ $? -ne 0 ] && printf '%s\n' "$out" | grep -qF 'no list at "EXIT CODES"'; then
    ok "a place with no list fails"
else fail "a place with no list: $out"; fi

exit "$failed"
