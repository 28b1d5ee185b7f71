#!/usr/bin/env bash
# The release: both Windows executables, built with no tests, each in a ZIP
# for the host's installer, and their checksums, in dist/ at the project's
# root:
#
#   dist/ct2kestrix-2.0-win32.zip
#   dist/ct2kestrix-2.0-win64.zip
#   dist/SHA256SUMS        checked by: cd dist && sha256sum -c SHA256SUMS
#
# The same commit gives the same bytes, whatever the folder, the time, the
# umask, the time zone or the user: the banner's date and time and the ZIP
# entries' times are the commit's (tools/source_date.sh), and neither the
# executables nor the ZIPs hold a link time stamp or a build path
# (cmake/mingw-w64-common.cmake, CMakeLists.txt, tools/make_zip.py).
# tools/check_release.sh builds it twice and compares.
#
#   CT2KESTRIX_MARKER=ABCD1234 bash tools/release.sh
#
# builds with another launch marker (the default is KXIMPORT). Builds in
# build-all/release-win64 and build-all/release-win32 through the presets
# windows64 and windows32, each from scratch. Installs what the machine
# lacks (as root, with apt-get).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The marker, checked as CMakeLists.txt checks it, before anything is built.
marker=${CT2KESTRIX_MARKER:-KXIMPORT}
if ! LC_ALL=C bash -c '[[ $1 =~ ^[!-~]{8}$ && $1 != *[\"\\]* ]]' marker "$marker"; then
  echo "release: CT2KESTRIX_MARKER must be 8 printable characters, no blank, quote or" \
       "backslash, not '$marker'" >&2
  exit 1
fi
echo "release: launch marker $marker"

bash tools/install_packages.sh cmake python3 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix

source tools/source_date.sh
echo "release: build date $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S') UTC ($source_date_origin)"
if [[ -e .git && -n $(git status --porcelain) ]]; then
  echo "release: warning: the checkout differs from its commit (git status): this release" \
       "is not the commit's, and a build of the commit will not match it"
fi

rm -rf dist
mkdir dist
for bits in 64 32; do
  dir=build-all/release-win$bits
  echo "release: the $bits-bit executable, in $dir"
  rm -rf "$dir"
  cmake --preset "windows$bits" -B "$dir" -DBUILD_TESTING=OFF -DCT2KESTRIX_MARKER="$marker" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  python3 tools/make_zip.py "$dir" dist >/dev/null
done
(cd dist && sha256sum -- *.zip >SHA256SUMS && cat SHA256SUMS)
