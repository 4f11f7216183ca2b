#!/usr/bin/env bash
# Runs a command on a session bus of its own, in a fresh home, with the Secret Service in
# one state:
#   none        no Secret Service, and none that the bus could start on demand
#   no-default  a keyring daemon without a login keyring: no default collection
#   locked      a keyring daemon whose login keyring (the default collection) is locked
#   later       as none; the command starts a keyring daemon itself (start-keyring below)
# The bus of "no-default" and "locked" can start the keyring's password prompt, which shows
# on the test display: a store that asked it would wait for an answer that never comes.
# Usage: secret-service-scenario.sh SCENARIO COMMAND [ARGS...]
#        secret-service-scenario.sh start-keyring    (from inside a scenario)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scenario=$1
shift

# The keyring daemon goes on starting after its command returns: wait until it serves.
wait_for_secret_service() {
  for _ in $(seq 100); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true && return 0
    sleep 0.1
  done
  echo "the keyring daemon did not appear on the bus" >&2
  return 1
}

if [ "$scenario" = start-keyring ]; then
  # A fresh login keyring with an empty password, unlocked, as the default collection.
  printf '\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  wait_for_secret_service
  exit
fi

if [ -z "${HW_SCENARIO_BUS:-}" ]; then
  export HW_SCENARIO_BUS=$scenario
  home=$(mktemp -d /tmp/hw-secret-scenario.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  bus=()
  case $scenario in
    none | later) bus=(--config-file="$here/../../support/session-bus-without-services.conf") ;;
    no-default | locked) ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
  esac
  status=0
  dbus-run-session "${bus[@]}" -- "$0" "$scenario" "$@" || status=$?
  exit $status
fi

case $scenario in
  no-default)
    gnome-keyring-daemon --start --components=secrets >/dev/null
    ;;
  locked)
    printf 'a password\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    wait_for_secret_service
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
      >/dev/null
    ;;
esac
export HW_SECRET_SCENARIO=$scenario HW_START_KEYRING="$here/secret-service-scenario.sh"
"$@"
