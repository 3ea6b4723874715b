#!/usr/bin/env bash
# Copies the README's screenshots from the end-to-end runs' screenshots into docs/screenshots,
# cut to the window (the virtual display's black background trimmed).
#
#     bash tests/e2e/e2e.sh remote && bash tests/e2e/docs-screenshots.sh [BUILD]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SHOTS="${1:-$ROOT/build}/e2e-screenshots"
OUT="$ROOT/docs/screenshots"
mkdir -p "$OUT"
# name in docs <- the screenshot of the remote road that shows it
for pair in intro:intro ftp-account:ftp-account-typed actions:actions done:done \
    configuration-tool:configuration-tool-saved; do
    name=${pair%%:*}
    shot=$(ls "$SHOTS"/remote-[0-9][0-9]-"${pair#*:}".png 2>/dev/null | head -n 1)
    if [ -z "$shot" ]; then
        echo "no screenshot remote-NN-${pair#*:}.png in $SHOTS: $name.png left as it is" >&2
        continue
    fi
    convert "$shot" -trim +repage "$OUT/$name.png"
    echo "$OUT/$name.png <- $(basename "$shot")"
done
