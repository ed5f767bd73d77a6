#!/usr/bin/env bash
# Takes README's screenshots again (docs/screenshots/*.png) from the real
# window under Xvfb, with the same few contacts each time; run it after a
# change to what they show, and look at them before committing.
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

use_display
cmake --preset dev -S native >/dev/null
cmake --build build/dev -j "$(nproc)" --target crm-automation
CRM_AUTOMATION_BINARY="$PWD/build/dev/src/app/crm-automation" \
  PYTHONPATH="$PWD/native/tests/support:$PWD/build/dev/contract" PYTHONDONTWRITEBYTECODE=1 \
  dbus-run-session -- /usr/bin/python3 scripts/screenshots.py docs/screenshots
