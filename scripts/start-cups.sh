#!/usr/bin/env bash
# Starts cupsd (when it is not running) and adds the PDF printer the printing tests use.
# Jobs land in the folder printed on standard output (cups-pdf's output folder for this user:
# its "Out" setting with ${HOME} and ${USER} filled in from the user database, as cups-pdf
# does; the printing tests read the same setting).
set -euo pipefail
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  mkdir -p /run/cups
  cupsd
  for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
fi
if ! lpstat -p HoopwrightPDF >/dev/null 2>&1; then
  lpadmin -p HoopwrightPDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
fi
lpadmin -d HoopwrightPDF

user=$(id -un)
home=$(getent passwd "$user" | cut -d: -f6)
out=$(sed -n 's/^[[:space:]]*Out[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' /etc/cups/cups-pdf.conf 2>/dev/null | tail -n 1)
out=${out:-'${HOME}/PDF'}
out=${out//'${HOME}'/$home}
out=${out//'${USER}'/$user}
echo "$out"
