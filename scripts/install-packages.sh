#!/usr/bin/env bash
# Installs the Debian packages that make needs when they are missing:
# libcurl's and OpenSSL's headers, for tald-fetch's http:// and https://
# sources; with --tests, also nginx, lighttpd and openssl, the servers and
# the test CA of the HTTP tests. It installs as root, or through sudo that
# asks no password; otherwise it stops with the command to type. Test
# servers it cannot install are no reason to stop: their tests skip.
#   scripts/install-packages.sh [--tests]
set -euo pipefail
tests=0
[[ ${1:-} == --tests ]] && tests=1

has_header() { printf '#include <%s>\n' "$1" | "${CXX:-c++}" -x c++ -E - >/dev/null 2>&1; }
has_program() { command -v "$1" >/dev/null || [[ -x /usr/sbin/$1 ]]; }

build=()
has_header curl/curl.h || build+=(libcurl4-openssl-dev)
has_header openssl/evp.h || build+=(libssl-dev)
servers=()
if ((tests)); then
  has_program nginx || servers+=(nginx-light)
  has_program lighttpd || servers+=(lighttpd)
  has_program openssl || servers+=(openssl)
fi
need=("${build[@]}" "${servers[@]}")
((${#need[@]})) || exit 0

as_root() { if [[ $(id -u) == 0 ]]; then "$@"; else sudo -n "$@"; fi; }
cannot() {
  if ((${#build[@]})); then
    echo "make needs $*. Install them, then run make again:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
  echo "The HTTP tests against real servers will skip; to run them:" >&2
  echo "  sudo apt-get install ${need[*]}" >&2
  exit 0
}
command -v apt-get >/dev/null || cannot "${need[*]} (Debian's names)"
as_root true 2>/dev/null || cannot "${need[*]}"

echo "Installing Debian's ${need[*]}"
install() { as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"; }
# A fresh machine may have no package lists yet.
install >/dev/null 2>&1 || { as_root apt-get update -q >/dev/null && install >/dev/null; }
