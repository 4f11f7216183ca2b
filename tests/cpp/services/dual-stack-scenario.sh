#!/usr/bin/env bash
# Runs the HTTP client's dual-stack cases in a network namespace of their own, where the name
# `cloud.test` resolves to an IPv6 address whose packets vanish (they leave by a veth pair
# whose other end takes nothing, as over a broken IPv6 route of a small business network) and
# to 127.0.0.1.
#   dual-stack-scenario.sh <services_tests>
# Needs root for the namespaces; without it the cases are skipped.
set -euo pipefail
tests=$1
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "dual-stack scenario skipped: needs root, unshare and ip"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '127.0.0.1 localhost\n2001:db8::1 cloud.test\n127.0.0.1 cloud.test\n' >"$work/hosts"
unshare --net --mount bash -c '
  set -euo pipefail
  ip link set lo up
  ip link add hole type veth peer name sink
  ip link set hole up
  ip link set sink up
  ip -6 addr add 2001:db8::2/64 dev hole nodad
  # No neighbour discovery that could fail loudly: the packets just go, and go nowhere.
  ip -6 neigh add 2001:db8::1 lladdr 02:00:00:00:00:01 dev hole nud permanent
  mount --make-rprivate /
  mount --bind "$1/hosts" /etc/hosts
  HW_DUAL_STACK_SCENARIO=1 "$2" --gtest_filter="HttpDualStackTest.*"
' _ "$work" "$tests"
