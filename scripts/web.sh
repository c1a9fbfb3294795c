#!/usr/bin/env bash
# Builds the page into out/web/ (the tool compiled with Emscripten beside
# the page's own files in web/) and serves it on http://localhost:8000.
#   bash scripts/web.sh          build, then serve until Ctrl-C
#   bash scripts/web.sh build    build only
set -euo pipefail
cd "$(dirname "$0")/.."
port=8000

bash scripts/install-deps.sh emscripten cmake python3
# Debian's emscripten runs on the machine's own Node.js; its optimiser
# needs Debian's JavaScript modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S . -B build/web -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/web -j"$(nproc)"
echo "The page is in out/web/: $(du -sh out/web | cut -f1), of which sonitra.wasm $(stat -c %s out/web/sonitra.wasm) bytes."

[ "${1:-}" = build ] && exit 0
echo "Serving on http://localhost:$port (Ctrl-C stops)"
cd out/web
exec python3 -m http.server "$port" --bind 127.0.0.1
