#!/usr/bin/env bash
# A CUPS scheduler of one test run's own, with the PDF printer the printing tests use: it
# never touches the machine's CUPS, its printers or its default printer.
#   scripts/private-cups.sh start   prints two lines: the scheduler's socket (for CUPS_SERVER)
#                                   and the folder where cups-pdf puts this user's jobs
#   scripts/private-cups.sh stop SOCKET   ends that scheduler and removes its folder
# cups-pdf writes as the job's owner only when it runs as root, and CUPS runs a backend as
# root only when the scheduler is root: so the scheduler runs as root, through sudo for an
# ordinary user. Its folder is root's, so nothing the test user runs can change its setup.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -- "$@"; fi
}
# An ordinary user's PATH often lacks the system folders where cupsd and lpadmin live.
PATH="$PATH:/usr/sbin:/sbin"
cupsd=$(command -v cupsd) || { echo "private-cups: cupsd is not installed" >&2; exit 1; }
lpadmin=$(command -v lpadmin) || { echo "private-cups: lpadmin is not installed" >&2; exit 1; }

# The folder where cups-pdf puts this user's jobs: its "Out" setting with ${HOME} and ${USER}
# filled in from the user database, as cups-pdf does (the printing tests read the same).
output_folder() {
  local user home out
  user=$(id -un)
  home=$(getent passwd "$user" | cut -d: -f6)
  out=$(sed -n 's/^[[:space:]]*Out[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' /etc/cups/cups-pdf.conf 2>/dev/null | tail -n 1)
  out=${out:-'${HOME}/PDF'}
  out=${out//'${HOME}'/$home}
  echo "${out//'${USER}'/$user}"
}

start() {
  local root socket
  root=$(as_root mktemp -d /tmp/hw-cups.XXXXXX)
  as_root chmod 0755 "$root"
  socket="$root/cups.sock"
  # The packaged defaults (policies, limits), listening on this run's socket alone.
  sed -e '/^[[:space:]]*\(Listen\|Port\|Browsing\|BrowseLocalProtocols\|WebInterface\|IdleExitTimeout\)[[:space:]]/d' \
    /usr/share/cups/cupsd.conf.default | as_root tee "$root/cupsd.conf" >/dev/null
  printf '%s\n' "Listen $socket" "Browsing No" "WebInterface No" "IdleExitTimeout 0" |
    as_root tee -a "$root/cupsd.conf" >/dev/null
  printf '%s\n' "ServerRoot $root" "RequestRoot $root/spool" "CacheDir $root/cache" \
    "StateDir $root/state" "TempDir $root/spool/tmp" "AccessLog $root/access_log" \
    "ErrorLog $root/error_log" "PageLog $root/page_log" "SystemGroup root lpadmin" \
    "PeerCred on" | as_root tee "$root/cups-files.conf" >/dev/null
  as_root cp /etc/cups/cups-pdf.conf "$root/" 2>/dev/null || true
  as_root mkdir -p "$root/spool/tmp" "$root/cache" "$root/state"
  as_root sh -c "echo \$\$ >'$root/cupsd.pid'; exec '$cupsd' -f -c '$root/cupsd.conf' -s '$root/cups-files.conf'" \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do
    CUPS_SERVER=$socket lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.1
  done
  if ! CUPS_SERVER=$socket lpstat -r 2>/dev/null | grep -q "is running"; then
    as_root cat "$root/error_log" >&2 2>/dev/null || true
    stop "$socket"
    echo "private-cups: the scheduler did not come up" >&2
    exit 1
  fi
  # lpadmin warns that printer drivers are deprecated; that is all it says when it works.
  as_root env CUPS_SERVER="$socket" "$lpadmin" -p HoopwrightPDF -E -v cups-pdf:/ \
    -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2> >(grep -v 'drivers are deprecated' >&2)
  as_root env CUPS_SERVER="$socket" "$lpadmin" -d HoopwrightPDF
  echo "$socket"
  output_folder
}

stop() {
  local root
  root=$(dirname "$1")
  # Only ever a folder this script made.
  [[ "$root" == /tmp/hw-cups.* ]] || { echo "private-cups: not a private scheduler: $1" >&2; exit 2; }
  if pid=$(as_root cat "$root/cupsd.pid" 2>/dev/null); then
    as_root kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do as_root kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    as_root kill -KILL "$pid" 2>/dev/null || true
  fi
  as_root rm -rf -- "$root"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:?usage: private-cups.sh stop SOCKET}" ;;
  *) sed -n '4,6s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
