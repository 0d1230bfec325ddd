#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page's messages in headless Chromium: a machine without a camera, a
# camera the user refuses, and kept data the page must not resume (a
# transfer not seen for a week, data of another format). Usage:
# page_messages.sh WEB_OUT
set -euo pipefail
site=$(cd "$1" && pwd)/site
driver=$(dirname "${BASH_SOURCE[0]}")/page_driver.py
/usr/bin/python3 "$driver" --site "$site" --camera none --timeout 30 \
    --expect-status '^No camera was found on this device\.$'
/usr/bin/python3 "$driver" --site "$site" --camera denied --timeout 30 \
    --expect-status '^Camera access was refused\. '
/usr/bin/python3 "$driver" --site "$site" --camera none --storage old_data
