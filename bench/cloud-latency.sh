#!/usr/bin/env bash
# The page's HTTP client over a slow link, through the real program (not part of CI; needs
# root for the network namespace):
#   bench/cloud-latency.sh [rounds]
# Makes a network namespace of its own in which the cloud's name leads to a relay that delays
# each direction by 25 ms (the kernel here has no netem), in front of a TLS front whose
# certificate, made for the run, is trusted there; the replacement cloud serves behind it.
# Then 100 sequential HTTPS requests of the page, beside curl reusing one connection on the
# same addresses. HW_BENCH_BUILD_DIR picks the build (default build-run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HW_BENCH_BUILD_DIR:-build-run}
if [ "${HW_BENCH_SKIP_BUILD:-}" != 1 ]; then
  scripts/setup.sh >/dev/null
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${HW_BENCH_JOBS:-4}" --target hoopwright-voru hw-devcloud >/dev/null
fi

work=$(mktemp -d)
ns=hw-bench-$$
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A CA and the front's certificate for the cloud's name.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=cloud.hoopwright.example" -keyout "$work/front.key" -out "$work/front.csr" 2>/dev/null
printf 'subjectAltName=DNS:cloud.hoopwright.example\n' >"$work/ext"
openssl x509 -req -in "$work/front.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext" -out "$work/front.pem" 2>/dev/null
# The system's certificate folder with the run's CA added, both as the bundle libcurl reads
# and as the hashed file other TLS stacks look up.
cp -a /etc/ssl/certs "$work/certs"
rm -f "$work/certs/ca-certificates.crt"
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/certs/ca-certificates.crt"
cp "$work/ca.pem" "$work/certs/hw-bench-ca.pem"
openssl rehash "$work/certs" >/dev/null 2>&1 || c_rehash "$work/certs" >/dev/null
printf '127.0.0.1 localhost\n10.66.0.2 cloud.hoopwright.example plain.hoopwright.example\n' >"$work/hosts"

ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" ip addr add 10.66.0.2/32 dev lo

export HW_BUILD_DIR="$build" HW_BENCH_ROUNDS="${1:-3}" HW_BENCH_PLAIN_URL=http://plain.hoopwright.example
# `ip netns exec` gives the command a mount namespace of its own: the bind mounts stay there.
ip netns exec "$ns" bash -c '
  set -euo pipefail
  mount --bind "$0/hosts" /etc/hosts
  mount --bind "$0/certs" /etc/ssl/certs
  node bench/host/tls-front.mjs 127.0.0.1 8443 "$0/front.pem" "$0/front.key" 127.0.0.1 3030 &
  node bench/host/delay-relay.mjs 10.66.0.2 443 127.0.0.1 8443 25 &
  node bench/host/delay-relay.mjs 10.66.0.2 80 127.0.0.1 3030 25 &
  sleep 1
  scripts/with-services.sh node bench/host/cloud-latency.mjs
' "$work"
