#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page's camera messages in headless Chromium: a machine without a camera,
# and a camera the user refuses. Usage: page_messages.sh WEB_OUT
set -euo pipefail
site=$(cd "$1" && pwd)/site
driver=$(dirname "${BASH_SOURCE[0]}")/page_driver.py
/usr/bin/python3 "$driver" --site "$site" --camera none --timeout 30 \
    --expect-status '^No camera was found on this device\.$'
/usr/bin/python3 "$driver" --site "$site" --camera denied --timeout 30 \
    --expect-status '^Camera access was refused\. '
