#!/usr/bin/env sh
# Fails when a source file outside the platform files includes a header that only POSIX or
# only Windows has. The program builds on Windows with MSVC as well as here: platform calls
# live in files named *_posix.* or *_windows.*, which CMake picks per platform.
# Usage: scripts/check-platform-headers.sh [FOLDER]   (default: src/ of this repository)
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}

posix='unistd|pthread|fcntl|spawn|dlfcn|dirent|pwd|grp|poll|termios|sched|semaphore|syslog|libgen|strings|glob|netdb|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+'
windows='windows|winsock2?|ws2tcpip|winbase|windef|winnt|winerror|winreg|winuser|wincrypt|shlobj|shellapi|shlwapi|knownfolders|objbase|combaseapi|dbghelp|psapi|tlhelp32|io|direct|process|tchar|conio'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${posix}|${windows})\.h>"

found=$(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.in' \) \
          ! -name '*_posix.*' ! -name '*_windows.*' -print0 |
        xargs -0 grep -nEi "$pattern" /dev/null || true)
if [ -n "$found" ]; then
  echo "platform-only headers outside *_posix.* and *_windows.* files:"
  echo "$found"
  exit 1
fi
echo "no platform-only headers outside the platform files under $root"
