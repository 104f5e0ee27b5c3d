#!/usr/bin/env bash
# The window's texts and their catalogs (app/po/). Extracts every text the window can show (those
# the sources mark with Tr, TrFormat or TrNoop, and the layout's labels) into a template, then
# fails when a text reaches the window unmarked, when a catalog lacks a text of the template or
# leaves one untranslated or fuzzy, or when msgfmt --check finds fault with a catalog. The
# template also holds the menu entry's and the metadata's texts. Two checks of wording: the
# connect prompt reads the same before and after the model's name is filled in, and French sets
# no plain space before : ; ? or !.
#   scripts/check-translations.sh            checks app/po/
#   scripts/check-translations.sh --update   also rewrites app/po/orla-tessa-update.pot
#   scripts/check-translations.sh DIR        checks the catalogs in DIR instead
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
po_dir=app/po
case "${1:-}" in
  --update) update=1 ;;
  "") ;;
  *) po_dir=$1 ;;
esac
sources=(app/*.cpp image/*.cpp it/*.cpp update/*.cpp web/*.cpp)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# A literal handed straight to the window would never be translated.
if grep -nE '(ShowMessage|ShowStatus|ShowOSVersion|SetStatusLabel|Fail|SetLabel|wxMessageDialog[^(]*\(this,)\(? *"' \
  "${sources[@]}"; then
  echo "check-translations: the texts above reach the window without Tr" >&2
  status=1
fi

# The layout's labels, as C for xgettext (the layout is a raw string it does not read).
sed -n 's|.*<label>\(.*\)</label>.*|Tr("\1");|p' app/LayoutResources.cpp >"$work/layout-labels.c"
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrFormat --keyword=TrNoop \
  --flag=TrFormat:1:c-format --flag=TrNoop:1:c-format --add-location=file --sort-output \
  --package-name=orla-tessa-update --msgid-bugs-address=translations@morvik.example \
  -o "$work/template.pot" "${sources[@]}"
xgettext --language=C --from-code=UTF-8 --keyword=Tr --join-existing --sort-output --add-location=never \
  -o "$work/template.pot" "$work/layout-labels.c"
# The menu entry's and the metadata's texts, which the build translates from the same catalogs.
xgettext --language=Desktop --from-code=UTF-8 --join-existing --sort-output --add-location=file \
  -o "$work/template.pot" app/linux/orla-tessa-update.desktop.in
xgettext --its=/usr/share/gettext/its/metainfo.its --from-code=UTF-8 --join-existing --sort-output \
  --add-location=file -o "$work/template.pot" app/linux/orla-tessa-update.metainfo.xml.in
if [ $update -eq 1 ]; then
  cp "$work/template.pot" app/po/orla-tessa-update.pot
fi
count=$(grep -c '^msgid "' "$work/template.pot")
echo "check-translations: $((count - 1)) texts of the window, its menu entry and its metadata"

shopt -s nullglob
catalogs=("$po_dir"/*.po)
if [ ${#catalogs[@]} -eq 0 ]; then
  echo "check-translations: no catalog in $po_dir" >&2
  exit 1
fi
for po in "${catalogs[@]}"; do
  # msgcmp counts an untranslated or fuzzy text as missing.
  if ! msgcmp "$po" "$work/template.pot"; then
    echo "check-translations: $po lacks texts of the template" >&2
    status=1
  fi
  if ! msgfmt --check --statistics -o /dev/null "$po"; then
    status=1
  fi
  # The connect prompt reads the same before the instrument's model is known and after.
  prompt() { msggrep --no-wrap --msgid -F -e "$1" "$po" | sed -n 's/^msgstr "\(.*\)"$/\1/p' | tail -n 1; }
  before=$(prompt "Please connect your Orla Tessa to the USB port.")
  after=$(prompt "Please connect your %s to the USB port.")
  if [ "$before" != "${after//%s/Orla Tessa}" ]; then
    echo "check-translations: $po: the connect prompt reads \"$before\" before the model is known and \"${after//%s/Orla Tessa}\" after" >&2
    status=1
  fi
  # French sets a no-break space before : ; ? and !, so that no line starts with one.
  if [ "$(basename "$po")" = fr.po ] && msgcat --no-wrap "$po" | grep -n '^msgstr ".* [:;?!]'; then
    echo "check-translations: $po: a plain space before : ; ? or ! above (use a no-break space)" >&2
    status=1
  fi
done
exit $status
