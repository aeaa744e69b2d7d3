#!/usr/bin/env bash
# Builds the Debian package dist/xarn_<version>_<arch>.deb from this checkout:
# a release build in build-pkg/, a man page per program made from its own
# help, then CPack's DEB generator, and lintian's check of the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-pkg
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^project(XARN VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out="$build/packaging"
mkdir -p "$out/man"

# "name - what it is" comes from the help's first line that says what the
# program does; the page's body is the help itself, as the program shows it.
man_page() {
  local name=$1 summary=$2
  shift 2
  local help
  help=$(QT_QPA_PLATFORM=offscreen "$@" </dev/null 2>&1 || true)
  {
    echo ".TH ${name^^} 1 \"$(date -u -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}" +%Y-%m-%d)\" \"XARN $version\" \"XARN\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH DESCRIPTION"
    echo ".nf"
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/'
    echo ".fi"
  } | gzip -9n >"$out/man/$name.1.gz"
}
# XARN's and XARNSERV's help list their commands; the summary is the
# program's title line.
man_page xarn "the XARN door game server" "$build/bin/xarn" HELP
man_page xarnserv "sets up XARN as a system service" "$build/bin/xarnserv" HELP
man_page xarnreg "$(sed -n 2p <<<"$("$build/bin/xarnreg" --help 2>&1 || true)")" "$build/bin/xarnreg" --help
man_page xarnarc "$(sed -n 2p <<<"$("$build/bin/xarnarc" --help 2>&1 || true)")" "$build/bin/xarnarc" --help

cat >"$out/copyright" <<'COPY'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: xarn

Files: *
Copyright: 2026 the XARN developers
License: all rights reserved
COPY
printf 'xarn (%s) unstable; urgency=medium\n\n  * Package of this build.\n\n -- XARN developers <xarn@example.org>  %s\n' \
  "$version" "$(date -u -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")" | gzip -9n >"$out/changelog.gz"

# The man pages and documents are read at install time: configure again so
# the install rules see them.
cmake "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t dist/xarn_"$version"_*.deb | head -1)
echo "Built $deb"
if command -v lintian >/dev/null; then
  # Errors fail the build; the warnings kept are listed in docs/platform.md.
  lintian --fail-on error "$deb" || { echo "lintian reports errors in $deb" >&2; exit 1; }
fi
