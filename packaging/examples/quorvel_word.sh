#!/bin/sh
# Runs quorvel on Linux in a folder of its own and reads its result word.
#   sh quorvel_word.sh [path of quorvel, or of a wrapper that runs it]
# Prints "word: WORD" and what to offer; where quorvel gave no word, "word: ?" and why, and
# exits with 1: the installer then keeps its default.
#
# The word is the report's return value line, which quorvel writes as its last step. The exit
# status alone is never taken for it: a wrapper's own status (timeout(1) gives 124 for a
# time-out, 125 when it failed itself, 126 and 127 when the program could not be started) and a
# signal's (128 and above) would read as a summary. Run quorvel under a time-out well above its
# own worst case (both probes hanging; see the installer-integration page of the docs), so that
# a hanging driver still ends with a word.
quorvel="${1:-quorvel}"
dir="$(mktemp -d)" || exit 1
(cd "$dir" && exec "$quorvel" >/dev/null 2>&1)
status=$?
word=""
for report in "$dir"/quorvel_*.txt; do
    [ -f "$report" ] && word="$(tr -d '\r' < "$report" | sed -n 's/^return value: //p')"
done
rm -rf "$dir"

if [ -z "$word" ]; then
    if [ "$status" -eq 124 ]; then why="timed out (status 124)"
    elif [ "$status" -ge 125 ] && [ "$status" -le 127 ]; then why="not run (status $status)"
    elif [ "$status" -ge 128 ]; then why="ended by signal $((status - 128)) (status $status)"
    else why="no report with a return line (status $status)"
    fi
    echo "word: ?"
    echo "quorvel gave no word: $why; keep the installer's default"
    exit 1
fi
w=$((word))
if [ $((w & ~0x0F31373F)) -ne 0 ]; then
    echo "word: $word"
    echo "unknown bits: keep the installer's default"
    exit 1
fi
# The status is the word's 7-bit summary unless something between changed it (a wrapper's
# time-out after the report was closed): the report's word stands, the status is only told.
summary=0
[ $((w & 0x7)) -ne 0 ] && summary=$((summary | 1))
[ $((w & 0x700)) -ne 0 ] && summary=$((summary | 2))
[ $((w & 0x10)) -ne 0 ] && summary=$((summary | 4))
[ $((w & 0x1000)) -ne 0 ] && summary=$((summary | 8))
[ $((w & 0x20)) -ne 0 ] && summary=$((summary | 16))
[ $((w & 0x10000)) -ne 0 ] && summary=$((summary | 32))
[ $((w & 0x0F000000)) -ne 0 ] && summary=$((summary | 64))
[ "$status" -eq "$summary" ] || echo "note: exit status $status, not the word's summary $summary" >&2

echo "word: $word"
# A probe that crashed or hung loads a broken driver: do not offer that API.
vulkan=$((w & 0x700)); opengl=$((w & 0x7))
[ $((w & 0x200000)) -ne 0 ] && vulkan=0
[ $((w & 0x100000)) -ne 0 ] && opengl=0
if [ "$vulkan" -ne 0 ]; then echo "offer Vulkan"; elif [ "$opengl" -ne 0 ]; then echo "offer OpenGL"; else echo "offer neither"; fi
[ $((w & 0x301010)) -ne 0 ] && echo "suggest a graphics driver update"
exit 0
