#!/usr/bin/env bash
# What `make install` puts where, staged with DESTDIR: the binary, its
# compressed man page and the licence, and the installed binary runs.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d "${TMPDIR:-/tmp}/tald-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /opt/tald >/dev/null
root="$stage/opt/tald"
expected="bin/tald
bin/tald-fetch
bin/tald-inspect
bin/tald-publish
bin/tald-tree
share/doc/tald/changelog.gz
share/doc/tald/copyright
share/man/man1/tald-fetch.1.gz
share/man/man1/tald-inspect.1.gz
share/man/man1/tald-publish.1.gz
share/man/man1/tald-tree.1.gz
share/man/man1/tald.1.gz"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [[ "$actual" != "$expected" ]]; then
  printf 'installed files differ:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi
[[ -x "$root/bin/tald" ]] || { echo "bin/tald is not executable" >&2; exit 1; }
gzip -t "$root/share/man/man1/tald.1.gz"
zcat "$root/share/man/man1/tald.1.gz" | groff -man -Tutf8 -ww -z
"$root/bin/tald" | head -n 1 | grep -q '^Tessaldor 0.3.1.76 - '
"$root/bin/tald-tree" --version | head -n 1 | grep -q '^tald-tree (Tessaldor) 0.3.1.76$'
for program in tald-publish tald-fetch; do
  "$root/bin/$program" --version | head -n 1 | grep -q "^$program (Tessaldor) 0.3.1.76$"
  zcat "$root/share/man/man1/$program.1.gz" | groff -man -Tutf8 -ww -z
done
echo "install layout ok"
