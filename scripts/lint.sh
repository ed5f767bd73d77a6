#!/usr/bin/env bash
# Lints the page (src/) with the pinned ESLint that scripts/fetch-eslint.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/fetch-eslint.sh
exec build/eslint/node_modules/.bin/eslint --max-warnings 0 --config scripts/eslint/eslint.config.mjs src
