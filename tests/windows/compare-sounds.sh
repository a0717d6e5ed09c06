#!/usr/bin/env bash
# Runs sound_dump natively and under Wine, each in a folder of its own, and
# compares what they wrote: the images handed to the player, byte for byte,
# and the console lines (line ends aside).
#   compare-sounds.sh NATIVE_DUMP WINDOWS_DUMP_EXE WINE WINEPREFIX
set -euo pipefail
native=$1 exe=$2 wine=$3 prefix=$4
work=$(mktemp -d /tmp/flankguard-sounds-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
(cd "$work/linux" && "$native" ../linux.txt >../linux-console.txt)
(cd "$work/windows" && WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "$wine" "$exe" ../windows.txt \
   | tr -d '\r' >../windows-console.txt)
cd "$work"
status=0
if ! cmp -s linux.txt windows.txt; then
  diff linux.txt windows.txt | head -c 4000
  echo "compare-sounds: the Windows build plays other images (lines above: < Linux, > Windows)"
  status=1
fi
if ! diff -u linux-console.txt windows-console.txt; then
  echo "compare-sounds: the Windows build prints other lines (- Linux, + Windows)"
  status=1
fi
[ "$status" = 0 ] && echo "compare-sounds: $(wc -l < linux.txt) cues play the same images, $(wc -c < linux.txt) bytes"
exit $status
