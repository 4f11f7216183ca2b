#!/usr/bin/env bash
# scripts/package.sh on the already built test tree (--skip-build: a Release build of the whole
# program takes minutes): the package of the installed folder, its signature, the kept installed
# folder, a key with a password, and the refusals.
# Usage: package_script_test.sh <source folder> <build folder>
set -uo pipefail
source=$1
build=$2
script="$source/scripts/package.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null || exit 1
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$build/src/app/installed/install.json")
name="hoopwright-voru-$version-linux-$(uname -m).tar.gz"

printed=$("$script" --secret-key "$work/key.sec" --out "$work/out" --build-dir "$build" \
  --skip-build --install-dir "$work/installed" 2>"$work/stderr")
check "a package made (exit code 0)" test $? -eq 0 || cat "$work/stderr"
check "prints the package and the signature" \
  test "$printed" = "package: $work/out/$name
signature: $work/out/$name.minisig"
check "a prehashed signature the public key verifies" \
  minisign -V -H -q -p "$work/key.pub" -m "$work/out/$name"
check "the trusted comment names the file and the version" \
  sh -c "sed -n 's/^trusted comment: //p' '$work/out/$name.minisig' | grep -qP '^timestamp:\d+\tfile:$name\thashed\tversion:$version\$'"
check "entries relative to the installed folder" \
  test "$(tar -tzf "$work/out/$name")" = "./
./hoopwright-voru
./install.json"
check "entries owned by root" \
  test -z "$(tar -tvzf "$work/out/$name" | awk '$2 != "0/0"')"
check "the installed folder kept, its program the built one" \
  cmp -s "$work/installed/hoopwright-voru" "$build/src/app/hoopwright-voru"
check "the installed folder's marker" cmp -s "$work/installed/install.json" "$build/src/app/installed/install.json"
check "nothing else in the output folder" \
  test "$(ls -A "$work/out")" = "$name
$name.minisig"

# A key with a password: minisign asks for it, here on standard input.
printf 'secret\nsecret\n' | minisign -G -p "$work/locked.pub" -s "$work/locked.sec" >/dev/null 2>&1
check "a key with a password signs" \
  sh -c "printf 'secret\n' | '$script' --secret-key '$work/locked.sec' --out '$work/locked' \
    --build-dir '$build' --skip-build >/dev/null 2>&1"
check "... and its public key verifies" \
  minisign -V -q -p "$work/locked.pub" -m "$work/locked/$name"
check "a wrong password leaves no package" \
  sh -c "! printf 'wrong\n' | '$script' --secret-key '$work/locked.sec' --out '$work/wrong' \
    --build-dir '$build' --skip-build >/dev/null 2>&1 && test -z \"\$(ls -A '$work/wrong')\""

refused() {  # refused <what> <arguments...>: the script ends with an error and packs nothing
  local what=$1
  shift
  check "$what" sh -c '! "$@" >/dev/null 2>&1' _ "$script" "$@"
}
refused "no secret key given" --out "$work/none" --build-dir "$build" --skip-build
refused "no output folder given" --secret-key "$work/key.sec" --build-dir "$build" --skip-build
refused "a secret key that is not there" --secret-key "$work/missing.sec" --out "$work/none" \
  --build-dir "$build" --skip-build
refused "CMake options without a build" --secret-key "$work/key.sec" --out "$work/none" \
  --build-dir "$build" --skip-build -- -DHW_APP_VERSION=9.9.9
refused "an installed folder that is not empty" --secret-key "$work/key.sec" --out "$work/none" \
  --build-dir "$build" --skip-build --install-dir "$work/installed"
refused "a folder that is no build tree" --secret-key "$work/key.sec" --out "$work/none" \
  --build-dir "$work" --skip-build
check "nothing packed by the refused runs" test ! -e "$work/none"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
