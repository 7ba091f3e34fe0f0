#!/usr/bin/env bash
# Runs an installer or uninstaller test under Wine in a fresh prefix of its own, with the
# setup layout's folder in PTA_SETUP_DIR.
#   run_setup_test.sh <test.exe> <setup layout folder>
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
source "$root/scripts/scratch-prefix.sh"
"$root/scripts/winebench.sh" bash -c 'PTA_SETUP_DIR=$(winepath -w "$2") wine "$1"' _ "$@"
