#!/usr/bin/env bash
# Installs what is missing, builds the tools, and runs the download tools against the simulated
# printer: it serves a sample printer with five closed days on a pseudo-terminal, FISCAL_COM1
# points at it, fandrel downloads the audit of every Z and wostrel the printer's log; trosvane
# turns the audit into XML of both kinds and belquist the fiscal memory, each checked with
# xmllint. Then mirkalo reprints the documents of a roll and of a sheet sample printer.
# DEMO_BUILD names another build folder, absolute or under the source tree; DEMO_SKIP_BUILD=1
# uses it as it is. The tools write their texts in the locale's charset; the files they write
# keep their own (the XML in ISO-8859-1, the copies in code page 850), and are converted here to
# be shown.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
build=${DEMO_BUILD:-build/normal}
[ -n "${DEMO_SKIP_BUILD:-}" ] || scripts/build.sh "$build" normal
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/fiscal-demo-XXXXXX")
cd "$work"

# serve ARGS...: starts a simulated printer in the current folder and waits for its
# pseudo-terminal; sets $printer (its process) and $pty.
printers=
trap 'kill $printers 2>/dev/null || true; wait 2>/dev/null || true' EXIT
serve() {
  "$bin/testing/simprinter/simprinter-run" "$@" > printer.out 2> printer.err &
  printer=$!
  printers="$printers $printer"
  pty=
  for _ in $(seq 50); do
    pty=$(sed -n 's/^pty //p' printer.out)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  if [ -z "$pty" ]; then
    echo "demo: the simulated printer did not start" >&2
    cat printer.err >&2
    exit 1
  fi
}

serve --model lx742 --zs 5
export FISCAL_COM1=$pty

echo
echo "demo: simulated printer on $pty (FISCAL_COM1), 5 Zs done, day 6 open"
echo "demo: fandrel 1 z 1 9999"
"$bin/tools/fandrel/fandrel" 1 z 1 9999
echo "demo: wostrel 1"
"$bin/tools/wostrel/wostrel" 1 | tr '\r' ' '
echo
echo
echo "demo: written in $work:"
printf '  audit.dat  %6d bytes: signature, Z index, sequence number, the tape of Zs 1 to 6\n' \
  "$(stat -c %s audit.dat)"
printf '  key.asc    %6d bytes: the printer'"'"'s public key\n' "$(stat -c %s key.asc)"
printf '  log.txt    %6d bytes: the printer'"'"'s log\n' "$(stat -c %s log.txt)"
if command -v openssl >/dev/null && command -v xxd >/dev/null; then
  openssl rsa -RSAPublicKey_in -in key.asc -pubout -out key.pem 2>/dev/null
  head -c 256 audit.dat | xxd -r -p > signature.bin
  tail -c +11668 audit.dat > data.bin
  echo "demo: signature of the audit data: $(openssl dgst -sha1 -verify key.pem -signature signature.bin data.bin)"
fi

# trosvane converts the downloaded audit.dat in both kinds of XML, belquist writes the fiscal
# memory's Zs; xmllint reads each file back.
echo
echo "demo: trosvane -o dgi.xml (the tax office's kind) and trosvane -x t -o tervald.xml"
"$bin/tools/trosvane/trosvane" -o dgi.xml
"$bin/tools/trosvane/trosvane" -x t -o tervald.xml
echo "demo: belquist -p 1 -z 1,5 -o zetas.xml"
"$bin/tools/belquist/belquist" -p 1 -z 1,5 -o zetas.xml
for xml in dgi.xml tervald.xml zetas.xml; do
  xmllint --noout "$xml"
  printf '  %-11s %6d bytes, %4d elements, well formed (xmllint)\n' "$xml" "$(stat -c %s "$xml")" \
    "$(grep -o '<[^/?][^>]*>' "$xml" | wc -l)"
done
echo "demo: the first document of dgi.xml:"
sed -n '/<ventas id="1">/,/<\/ventas>/p' dgi.xml | tr -d '\r' | iconv -f ISO-8859-1 -t UTF-8

# mirkalo against a roll and a sheet printer, each a sample printer of its own with one closed
# day; the printer writes down every copy it received when it stops.
copies() {
  local model=$1 folder=$2
  mkdir -p "$work/$folder"
  cd "$work/$folder"
  serve --model "$model" --zs 1 --invoices 1 --copies printer.copies
  echo
  echo "demo: $folder printer ($model) on $pty: mirkalo -p 1 -o copias.txt"
  FISCAL_COM1=$pty "$bin/tools/mirkalo/mirkalo" -p 1 -o copias.txt
  kill "$printer"
  wait "$printer" || true
  echo "demo: the printer received $(grep -c '^copy [0-9]* open$' printer.copies) copies" \
    "($work/$folder/printer.copies), the same lines are in $work/$folder/copias.txt; the first one:"
  sed -n '/^copy 1 open$/,/^copy 1 /{/^line /s/^line [0-9]* //p}' printer.copies | iconv -f CP850 -t UTF-8
}
copies lx742 roll
copies w5083 sheet
