#!/usr/bin/env bash
# Runs a command in the namespaces this script was started in (by unshare --net --mount): the
# loopback is brought up, FOLDER is put in place of /tmp, and the command runs as the user
# named by --as UID:GID when this script was started through sudo.
# Usage: own-namespace.sh FOLDER [--as UID:GID] COMMAND [ARGS...]
set -euo pipefail
ip link set lo up
mount --bind "$1" /tmp
shift
if [ "${1:-}" = --as ]; then
  ids=$2
  shift 2
  # Back to the caller's own account and the environment it had before sudo.
  exec setpriv --reuid="${ids%%:*}" --regid="${ids##*:}" --init-groups -- \
    env -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND \
    PATH="$HW_CALLER_PATH" HOME="$HW_CALLER_HOME" "$@"
fi
exec "$@"
