#!/bin/sh
# Runs quorvel on Linux in a folder of its own and reads its result word.
#   sh quorvel_word.sh [path of quorvel]
quorvel="${1:-quorvel}"
dir="$(mktemp -d)" || exit 1
(cd "$dir" && exec "$quorvel" >/dev/null 2>&1)
status=$?
# 126 and 127 (the shell could not start it) are summaries no word gives; 128 and above: a
# signal ended it.
if [ "$status" -ge 126 ]; then
    echo "quorvel did not run (status $status): keep the installer's default" >&2
    rm -rf "$dir"
    exit 1
fi
# The exit status holds the 7-bit summary; the full word, with the bits 0x100000 and 0x200000
# of a probe that crashed or hung, is on the report's return line.
word=""
for report in "$dir"/quorvel_*.txt; do
    [ -f "$report" ] && word="$(tr -d '\r' < "$report" | sed -n 's/^return value: //p')"
done
rm -rf "$dir"
if [ -z "$word" ]; then
    echo "no report: decide from the status $status alone" >&2
    vulkan=$((status & 2)); opengl=$((status & 1)); update=$((status & 12)); crashed=0
else
    w=$((word))
    vulkan=$((w & 0x700)); opengl=$((w & 0x7)); update=$((w & 0x1010))
    crashed=$((w & 0x300000))
    if [ $((w & ~0x0F31373F)) -ne 0 ]; then
        echo "word: $word"
        echo "unknown bits: keep the installer's default"
        exit 0
    fi
fi
echo "word: ${word:-?}"
# A probe that crashed or hung loads a broken driver: do not offer that API.
[ $((crashed & 0x200000)) -ne 0 ] && vulkan=0
[ $((crashed & 0x100000)) -ne 0 ] && opengl=0
if [ "$vulkan" -ne 0 ]; then echo "offer Vulkan"; elif [ "$opengl" -ne 0 ]; then echo "offer OpenGL"; else echo "offer neither"; fi
[ "$update" -ne 0 ] || [ "$crashed" -ne 0 ] && echo "suggest a graphics driver update"
exit 0
