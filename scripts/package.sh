#!/usr/bin/env bash
# Makes a signed Linux release package of the program:
#   - builds a Release tree (tests and benchmarks off) with the extra CMake options given;
#   - installs it into an installed folder (`cmake --install`): the program and install.json;
#   - packs that folder as hoopwright-voru-<version>-linux-<arch>.tar.gz, entries relative to it;
#   - signs the package with minisign and the secret key given (a key with a password makes
#     minisign ask for it);
#   - prints the package's and the signature's paths.
#
# Usage: scripts/package.sh --secret-key PATH --out DIR [--build-dir DIR] [--skip-build]
#                           [--program FILE --marker FILE] [--install-dir DIR]
#                           [-- extra cmake args]
#   --build-dir DIR    the Release tree (default build-release)
#   --skip-build       package the tree in --build-dir as it is (configured and built already)
#   --program FILE --marker FILE
#                      package this built program and install.json instead of a build tree's
#                      install step (the test build's update programs)
#   --install-dir DIR  make the installed folder at DIR (new or empty) and keep it; by default
#                      it is made in a temporary folder and removed
# Test and demo builds set their throwaway public key, update address and version through
# -DHW_UPDATER_PUBKEY=, -DHW_UPDATER_BASE_URL= and -DHW_APP_VERSION= after "--".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n 's/^# \{0,1\}//; /^Usage:/,/-DHW_APP_VERSION/p' "$0" >&2
  exit 2
}
fail() {
  echo "package: $*" >&2
  exit 1
}

secret_key="" out="" build_dir="$root/build-release" skip_build="" install_dir=""
program="" marker=""
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --secret-key) [ $# -ge 2 ] || usage; secret_key=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift 2 ;;
    --install-dir) [ $# -ge 2 ] || usage; install_dir=$2; shift 2 ;;
    --skip-build) skip_build=1; shift ;;
    --program) [ $# -ge 2 ] || usage; program=$2; shift 2 ;;
    --marker) [ $# -ge 2 ] || usage; marker=$2; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) usage ;;
  esac
done
[ -n "$secret_key" ] && [ -n "$out" ] || usage
[ -f "$secret_key" ] || fail "no secret key at $secret_key"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/setup.sh installs it)"
if [ -n "$skip_build" ] && [ ${#cmake_args[@]} -gt 0 ]; then
  fail "CMake options need a build: leave out --skip-build"
fi
if [ -n "$program$marker" ]; then
  [ -n "$program" ] && [ -n "$marker" ] || fail "--program and --marker go together"
  [ ${#cmake_args[@]} -eq 0 ] || fail "CMake options need a build: leave out --program"
  [ -x "$program" ] || fail "no program at $program"
  [ -f "$marker" ] || fail "no install marker at $marker"
  skip_build=1
fi

if [ -z "$skip_build" ]; then
  "$root/scripts/setup.sh"
  # The test-only values are reset first: a tree once configured for a test must not carry
  # its throwaway key into a release. Options after "--" come later and win.
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHW_BUILD_TESTS=OFF \
    -DHW_BUILD_BENCH=OFF -DHW_UPDATER_PUBKEY= -DHW_UPDATER_BASE_URL= -DHW_APP_VERSION= \
    "${cmake_args[@]}" >/dev/null
  cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target hoopwright-voru
fi
[ -n "$program" ] || [ -f "$build_dir/cmake_install.cmake" ] ||
  fail "$build_dir is not a configured build tree"

staging=""
cleanup() { if [ -n "$staging" ]; then rm -rf "$staging"; fi; }
trap cleanup EXIT
if [ -z "$install_dir" ]; then
  staging=$(mktemp -d)
  install_dir="$staging/hoopwright-voru"
elif [ -e "$install_dir" ] && [ -n "$(ls -A "$install_dir")" ]; then
  fail "$install_dir is not empty"
fi
if [ -n "$program" ]; then
  mkdir -p "$install_dir"
  install -m 0755 "$program" "$install_dir/hoopwright-voru"
  install -m 0644 "$marker" "$install_dir/install.json"
else
  cmake --install "$build_dir" --prefix "$install_dir" >/dev/null
fi
[ -x "$install_dir/hoopwright-voru" ] && [ -f "$install_dir/install.json" ] ||
  fail "the install step made no program folder in $install_dir"

version=$(sed -n 's/^ *"version": *"\([0-9][0-9.]*\)".*/\1/p' "$install_dir/install.json")
[ -n "$version" ] || fail "no version in $install_dir/install.json"
arch=$(uname -m)
mkdir -p "$out"
package="$(cd "$out" && pwd)/hoopwright-voru-$version-linux-$arch.tar.gz"
signature="$package.minisig"
rm -f "$package" "$signature"

# Entries relative to the folder, owned by root, in name order: the same folder gives the same
# listing on every machine.
tar -C "$install_dir" --sort=name --owner=0 --group=0 --numeric-owner -czf "$package" .

# Prehashed (minisign's default), the form the updater accepts. No package stays unsigned. The
# trusted comment names the version for whoever checks a package by hand (`minisign -V` shows
# it); the updater binds the version through install.json inside the signed bytes instead.
comment="timestamp:$(date +%s)	file:$(basename "$package")	hashed	version:$version"
if ! minisign -S -s "$secret_key" -m "$package" -x "$signature" -t "$comment" >&2; then
  rm -f "$package" "$signature"
  fail "signing failed"
fi

echo "package: $package"
echo "signature: $signature"
