#!/usr/bin/env bash
# The release: both Windows executables, built with no tests, each in a ZIP
# for the host's installer, and their checksums, in dist/ at the project's
# root:
#
#   dist/ct2kestrix-2.0-win32.zip
#   dist/ct2kestrix-2.0-win64.zip
#   dist/ct2kestrix-2.0-win32.zip.cdx.json   the SBOM of each ZIP
#   dist/ct2kestrix-2.0-win64.zip.cdx.json
#   dist/SHA256SUMS    each ZIP and SBOM, and each executable by its path in
#                      its ZIP (ct2kestrix-2.0-win64/ct2kestrix.exe). The
#                      ZIPs and SBOMs:
#                        cd dist && sha256sum -c --ignore-missing SHA256SUMS
#                      all six, with the ZIPs unpacked in dist/:
#                        cd dist && unzip -q '*.zip' && sha256sum -c SHA256SUMS
#
# Each ZIP holds ct2kestrix.exe, README.txt (docs/hosting.md, the host's
# guide), LICENSE.txt, CHANGELOG.txt, THIRD-PARTY-NOTICES.txt and
# BUILDINFO.txt (the version, the release, commit, marker, SOURCE_DATE_EPOCH
# and tool versions: tools/release/buildinfo.py), every .txt with CRLF line
# ends (tools/release/make_zip.py).
#
# Each SBOM (tools/release/make_sbom.py) is CycloneDX 1.6 JSON with the
# fields of BSI TR-03183-2: the ZIP, the executable, and each component
# linked into it (the converter's own code, libstdc++ with Ryu and the
# demangler, libgcc, the MinGW-w64 runtime, winpthreads), read from the
# linker's map; the Windows DLLs it imports are named as the executable's
# properties. The release fails when a linked library or object is in no
# component, or a component's licence has no section in
# THIRD-PARTY-NOTICES.txt. The parties, which only the maker knows, are
# settings:
#
#   CT2KESTRIX_CREATOR=https://kestrix.example/ CT2KESTRIX_CREATOR_NAME='Kestrix Ltd' \
#   CT2KESTRIX_AUTHORS_URL=https://git.example/ct2kestrix bash tools/release.sh
#
# (the maker's address and name, the SBOM's creator; the contact of the
# converter's authors; each address a URL or an e-mail address). A release
# without them, or with one that is no address, is refused before anything
# is built; a test build leaves out what is not given, and the SBOMs say
# so. tools/ci/check_release.sh validates them with the CycloneDX library.
#
# A release is of the version in CMakeLists.txt, and CHANGELOG.md dates it
# ('## [2.0] - YYYY-MM-DD', see there): a version with no dated entry is
# refused before anything is built, and so is one whose entry was dated at
# an earlier commit when what a release is made of has changed since
# (tools/release/buildinfo.py --since-cut names the cut and the files).
# The test suites, which release every commit, say that theirs is none:
#
#   CT2KESTRIX_NOT_A_RELEASE=1 bash tools/release.sh
#
# builds whether or not the version is dated, and BUILDINFO.txt says
# "Release: not a release: a test build (CT2KESTRIX_NOT_A_RELEASE=1)"; any
# other value is no test build.
#
# A release is built only from what was committed: a checkout with a
# tracked file changed (staged or not), or an untracked file that git does
# not ignore outside the folders that the release never reads (tests/,
# fuzz/, bench/, samples/, tools/testdata/), is refused before anything is
# built, in one line naming a few of them. A test build goes on, and its
# BUILDINFO.txt says "Commit: ..., with uncommitted changes (git status)".
#
# The same commit gives the same bytes, whatever the folder, the time, the
# umask, the time zone or the user: the banner's date and time and the ZIP
# entries' times are the commit's (tools/release/source_date.sh), and neither the
# executables nor the ZIPs hold a link time stamp or a build path
# (cmake/mingw-w64-common.cmake, CMakeLists.txt, tools/release/make_zip.py).
# tools/ci/check_release.sh builds it twice and compares.
#
#   CT2KESTRIX_MARKER=ABCD1234 bash tools/release.sh
#
# builds with another launch marker (the default is KXIMPORT).
#
#   CT2KESTRIX_BUILDINFO=path/to/BUILDINFO.txt bash tools/release.sh
#
# warns, before building, of each thing that differs from that release's
# record (release, commit, marker, SOURCE_DATE_EPOCH, tool versions): a
# rebuild that is meant to match it knows at once why it may not.
#
#   CT2KESTRIX_RELEASE_DIR=some/folder bash tools/release.sh
#
# builds in some/folder/release-win64 and some/folder/release-win32 and
# writes some/folder/dist/, and leaves build-all/ and dist/ alone: the test
# suites release there, so that dist/ only ever holds what a person made.
#
# Signing (Authenticode, with Debian's osslsigncode, 2.5 or newer):
#
#   CT2KESTRIX_SIGN_PKCS12=signer.p12 CT2KESTRIX_SIGN_PASSWORD_FILE=signer.pass \
#   CT2KESTRIX_SIGN_TIMESTAMP_URL=http://timestamp.example/ bash tools/release.sh
#
# signs both executables before they are zipped (tools/release/sign.py),
# each with an RFC 3161 timestamp from that server (osslsigncode -ts). The
# password is the first line of its file, without its line end (LF or
# CR LF), never on a command line or in the environment: openssl and
# osslsigncode read it from a copy that only this user may read, removed
# at the end. A signature without a timestamp stops verifying on every PC
# when the certificate expires, so signing without
# CT2KESTRIX_SIGN_TIMESTAMP_URL is refused; a maker who wants no timestamp
# says CT2KESTRIX_SIGN_TIMESTAMP_URL=none, and the release's last line then
# says until which day (the certificate's end) the signatures verify. A
# file that is missing, unreadable or empty, a password file without a
# PKCS#12 file, a wrong password, or a certificate that cannot sign code (no
# codeSigning extended key usage, a key usage without digitalSignature,
# expired or not yet valid, a key that is not the certificate's) is refused
# before anything is built. A timestamp server that cannot be reached or
# gives no timestamp is met while signing the first executable: one line
# names it and what went wrong. The build folders keep the unsigned
# executables; the signed ones are build-all/release-win*/signed/ct2kestrix.exe,
# and removing the signature (osslsigncode remove-signature) must give back
# the unsigned bytes, which is checked before they are zipped. BUILDINFO.txt
# is the same signed or not.
#
# Clears build-all/release-win64 and build-all/release-win32, then builds
# in them through the presets windows64 and windows32, each from scratch,
# and replaces dist/ only when all is done: a failed release leaves dist/
# as it was, and no half-made ZIP (build-all/release-dist is removed) nor
# signed executable, of its own or of an earlier release. Every refusal is
# one line starting "release:" on standard error, and a failing exit (a
# failed SBOM too). Installs what the machine lacks (as root, with apt-get).
set -euo pipefail
# Files named by a relative path are where the caller is, not at the root.
for name in CT2KESTRIX_SIGN_PKCS12 CT2KESTRIX_SIGN_PASSWORD_FILE CT2KESTRIX_BUILDINFO CT2KESTRIX_RELEASE_DIR; do
  [[ -z ${!name:-} || ${!name} == /* ]] || printf -v "$name" '%s' "$PWD/${!name}"
done
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
refuse() {
  echo "release: $*" >&2
  exit 1
}
# What a run removes when it ends: the signing's private files; and, unless
# the release is made, what would look finished (the folder that becomes
# dist/, the signed executables).
temporary=()
unfinished=()
trap 'rm -rf "${temporary[@]}" "${unfinished[@]}"' EXIT
# Where the executables are built, and the folder that the release replaces.
if [[ -n ${CT2KESTRIX_RELEASE_DIR:-} ]]; then
  build_root=$CT2KESTRIX_RELEASE_DIR
  dist=$CT2KESTRIX_RELEASE_DIR/dist
else
  build_root=build-all
  dist=dist
fi

# The marker, checked as CMakeLists.txt checks it, before anything is built.
marker=${CT2KESTRIX_MARKER:-KXIMPORT}
if ! LC_ALL=C bash -c '[[ $1 =~ ^[!-~]{8}$ && $1 != *[\"\\]* ]]' marker "$marker"; then
  echo "release: CT2KESTRIX_MARKER must be 8 printable characters, no blank, quote or" \
       "backslash, not '$marker'" >&2
  exit 1
fi
echo "release: launch marker $marker"

# The version, and the dated entry in CHANGELOG.md that makes this its
# release (its CHANGELOG.txt then dates it), unless the build says it is none.
version=$(sed -n 's/^project(ct2kestrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || refuse "CMakeLists.txt names no version (project(ct2kestrix VERSION ...))"
test_build=no
if [[ ${CT2KESTRIX_NOT_A_RELEASE:-} == 1 ]]; then
  test_build=yes
  echo "release: $version, not a release (CT2KESTRIX_NOT_A_RELEASE=1): BUILDINFO.txt says so"
elif dated=$(grep -m1 -E "^## \[${version//./\\.}\] - [0-9]{4}-[0-9]{2}-[0-9]{2}"$'\r?$' CHANGELOG.md 2>/dev/null); then
  dated=${dated%$'\r'}
  echo "release: the release of $version, dated ${dated: -10} in CHANGELOG.md"
else
  refuse "CHANGELOG.md has no entry '## [$version] - YYYY-MM-DD': $version is not released yet" \
         "(date its entry to cut the release, or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"
fi
[[ -x /usr/bin/python3 ]] || bash tools/ci/install_packages.sh python3
# Debian's own Python runs every step, whichever python3 comes first on
# PATH: its zlib compresses the ZIPs, and BUILDINFO.txt names its version.
python=/usr/bin/python3

# A release is built from its commit alone: a checkout with changes that
# the build would read (tools/release/buildinfo.py --uncommitted says which
# count) is refused, and a test build says so in its BUILDINFO.txt. Then
# the version must be this commit's: the commit that dated its entry, or a
# later one that changed nothing that a release is made of.
if [[ -e .git ]]; then
  uncommitted=$($python tools/release/buildinfo.py --uncommitted 2>&1) || refuse "$uncommitted"
  if [[ -n $uncommitted && $test_build == yes ]]; then
    echo "release: warning: the checkout differs from its commit ($uncommitted):" \
         "a test build of it, and BUILDINFO.txt says so"
  elif [[ -n $uncommitted ]]; then
    refuse "the checkout differs from its commit: $uncommitted; a release is built only from what was" \
           "committed (commit or remove them, or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"
  fi
  if [[ $test_build == no ]]; then
    cut=$($python tools/release/buildinfo.py --since-cut "$version" 2>&1) || refuse "$cut"
    echo "release: $cut"
  fi
elif [[ $test_build == no ]]; then
  refuse "$PWD is no git checkout: a release is made from one, whose history tells the commit that cut" \
         "$version (or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"
fi

# The SBOMs' parties: the maker of the release, its creator, and the
# converter's authors, each with a contact of its own. A release names
# them all; a test build leaves out what is not given, and the SBOMs say so.
settings_fault=$($python tools/release/make_sbom.py --settings-fault)
[[ -z $settings_fault ]] || refuse "$settings_fault"
echo "release: the SBOMs' creator: ${CT2KESTRIX_CREATOR_NAME:-no name} <${CT2KESTRIX_CREATOR:-no address}>;" \
     "the converter's authors: <${CT2KESTRIX_AUTHORS_URL:-no contact}>"

# --- Signing: what is given is checked before anything is built.
readable_file() {  # readable_file PATH: a regular file this user can open
  [[ -f $1 ]] && { : <"$1"; } 2>/dev/null
}
p12=${CT2KESTRIX_SIGN_PKCS12:-}
pass_file=${CT2KESTRIX_SIGN_PASSWORD_FILE:-}
timestamp_url=${CT2KESTRIX_SIGN_TIMESTAMP_URL:-}
signing_packages=()
if [[ -n $p12 ]]; then
  readable_file "$p12" || refuse "CT2KESTRIX_SIGN_PKCS12: '$p12' is not a file that can be read"
  [[ -s $p12 ]] || refuse "CT2KESTRIX_SIGN_PKCS12: '$p12' is empty"
  [[ -n $pass_file ]] ||
    refuse "CT2KESTRIX_SIGN_PASSWORD_FILE must name the file that holds the password of '$p12'"
  readable_file "$pass_file" ||
    refuse "CT2KESTRIX_SIGN_PASSWORD_FILE: '$pass_file' is not a file that can be read"
  [[ -s $pass_file ]] ||
    refuse "CT2KESTRIX_SIGN_PASSWORD_FILE: '$pass_file' is empty: its first line is the password"
  IFS= read -r first_line <"$pass_file" || true
  first_line=${first_line%$'\r'}  # saved on Windows: CR LF
  [[ -n $first_line ]] ||
    refuse "CT2KESTRIX_SIGN_PASSWORD_FILE: '$pass_file' begins with an empty line: its first line is the password"
  [[ -z $timestamp_url || $timestamp_url == none || $timestamp_url =~ ^https?://[^[:space:]]+$ ]] ||
    refuse "CT2KESTRIX_SIGN_TIMESTAMP_URL must be an http:// or https:// URL, or none, not '$timestamp_url'"
  signing_packages=(openssl osslsigncode)
elif [[ -n $pass_file || -n $timestamp_url ]]; then
  refuse "CT2KESTRIX_SIGN_PASSWORD_FILE or CT2KESTRIX_SIGN_TIMESTAMP_URL is set but" \
         "CT2KESTRIX_SIGN_PKCS12 is not: set it to sign, or unset them"
fi

# The certificate and key, read by openssl with the password from a file
# (-passin file:): the key only passes through a pipe. openssl and
# osslsigncode are given the first line of the password file without its
# line end (CR LF too, as Windows saves it) in a file of this run's own,
# which only this user may read and which is removed at the end.
if [[ -n $p12 ]]; then
  command -v openssl >/dev/null && command -v osslsigncode >/dev/null ||
    bash tools/ci/install_packages.sh "${signing_packages[@]}"
  private=$(mktemp -d)
  temporary+=("$private")
  openssl_errors=$private/openssl-errors
  password=$private/password
  (umask 077 && printf '%s\n' "$first_line" >"$password")
  pkcs12() {  # pkcs12 ARGS...: the PKCS#12 file, opened with its password
    openssl pkcs12 -in "$p12" -passin "file:$password" "$@" 2>"$openssl_errors" ||
      openssl pkcs12 -legacy -in "$p12" -passin "file:$password" "$@" 2>>"$openssl_errors"
  }
  if ! certificate=$(pkcs12 -nokeys -clcerts); then
    if grep -qiE 'mac verify|invalid password|bad decrypt' "$openssl_errors"; then
      refuse "CT2KESTRIX_SIGN_PKCS12: wrong password for '$p12' (from '$pass_file')"
    fi
    refuse "CT2KESTRIX_SIGN_PKCS12: '$p12' cannot be read as a PKCS#12 file ($(head -1 "$openssl_errors"))"
  fi
  # A certificate not tied to the key by its local key ID: the first one,
  # as osslsigncode takes it (and the key check below sees whether it fits).
  [[ $certificate == *"BEGIN CERTIFICATE"* ]] || certificate=$(pkcs12 -nokeys)
  [[ $certificate == *"BEGIN CERTIFICATE"* ]] || refuse "CT2KESTRIX_SIGN_PKCS12: '$p12' holds no certificate"
  subject=$(openssl x509 -noout -subject -nameopt oneline <<<"$certificate")
  extended=$(openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null || true)
  [[ $extended == *"Code Signing"* ]] ||
    refuse "CT2KESTRIX_SIGN_PKCS12: the certificate in '$p12' ($subject) may not sign code:" \
           "its extended key usage has no codeSigning"
  usage=$(openssl x509 -noout -ext keyUsage <<<"$certificate" 2>/dev/null || true)
  [[ -z $usage || $usage == *"Digital Signature"* ]] ||
    refuse "CT2KESTRIX_SIGN_PKCS12: the certificate in '$p12' ($subject) may not sign: its key usage" \
           "has no digitalSignature"
  openssl x509 -noout -checkend 0 <<<"$certificate" >/dev/null ||
    refuse "CT2KESTRIX_SIGN_PKCS12: the certificate in '$p12' ($subject) has expired" \
           "($(openssl x509 -noout -enddate <<<"$certificate"))"
  not_before=$(openssl x509 -noout -startdate <<<"$certificate")
  (($(date -d "${not_before#*=}" +%s) <= $(date +%s))) ||
    refuse "CT2KESTRIX_SIGN_PKCS12: the certificate in '$p12' ($subject) is not valid yet ($not_before)"
  key_public=$(set -o pipefail; pkcs12 -nocerts -nodes | openssl pkey -pubout 2>>"$openssl_errors") ||
    refuse "CT2KESTRIX_SIGN_PKCS12: '$p12' holds no private key that openssl can read"
  [[ $key_public == "$(openssl x509 -noout -pubkey <<<"$certificate")" ]] ||
    refuse "CT2KESTRIX_SIGN_PKCS12: the private key in '$p12' is not the key of its certificate ($subject)"
  # A signature without a timestamp stops verifying on every PC when the
  # certificate expires: the maker asks for one, or says that there is none.
  not_after=$(date -u -d "$(openssl x509 -noout -enddate <<<"$certificate" | sed 's/^notAfter=//')" +%F)
  [[ -n $timestamp_url ]] ||
    refuse "CT2KESTRIX_SIGN_TIMESTAMP_URL is not set: a signature without a timestamp stops verifying" \
           "on every PC when the certificate expires ($not_after); set it to the URL of an RFC 3161" \
           "timestamp server, or to none to sign without one"
  if [[ $timestamp_url == none ]]; then
    timestamped="not timestamped (CT2KESTRIX_SIGN_TIMESTAMP_URL=none)"
  else
    timestamped="timestamped by $timestamp_url"
  fi
  echo "release: signing with $(osslsigncode --version 2>/dev/null | head -1 | sed 's/,.*//'), as $subject," \
       "valid until $not_after, $timestamped"
fi

source tools/release/source_date.sh
echo "release: build date $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S') UTC ($source_date_origin)"

bash tools/ci/install_packages.sh cmake python3 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
  "${signing_packages[@]}"

if [[ -n ${CT2KESTRIX_BUILDINFO:-} ]]; then
  readable_file "$CT2KESTRIX_BUILDINFO" ||
    refuse "CT2KESTRIX_BUILDINFO: '$CT2KESTRIX_BUILDINFO' is not a file that can be read"
  differences=$($python tools/release/buildinfo.py --compare "$CT2KESTRIX_BUILDINFO" "$marker")
  if [[ -n $differences ]]; then
    echo "release: warning: this build will not match the release of $CT2KESTRIX_BUILDINFO:"
    sed 's/^/release: warning:   /' <<<"$differences"
  else
    echo "release: commit, marker, date and tools as in $CT2KESTRIX_BUILDINFO"
  fi
fi

# Everything goes to a new folder, which becomes dist/ when all is done.
# Both build folders are cleared first, so that a release that fails leaves
# nothing of an earlier one beside what it made (a signed 32-bit executable
# beside a 64-bit one that failed).
staged=$build_root/release-dist
rm -rf "$staged" "$build_root/release-win64" "$build_root/release-win32"
mkdir -p "$staged"
unfinished+=("$staged")
for bits in 64 32; do
  dir=$build_root/release-win$bits
  echo "release: the $bits-bit executable, in $dir"
  cmake --preset "windows$bits" -B "$dir" -DBUILD_TESTING=OFF -DCT2KESTRIX_MARKER="$marker" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  exe=()
  if [[ -n $p12 ]]; then
    mkdir "$dir/signed"
    unfinished+=("$dir/signed")
    $python tools/release/sign.py "$p12" "$password" "$timestamp_url" "$dir/ct2kestrix.exe" "$dir/signed/ct2kestrix.exe"
    exe=(--exe "$dir/signed/ct2kestrix.exe")
  fi
  $python tools/release/make_zip.py "${exe[@]}" "$dir" "$staged" >/dev/null
  # make_sbom.py says each fault in a line of its own: one line here.
  if ! said=$($python tools/release/make_sbom.py "$dir" "$staged" 2>&1 >/dev/null); then
    refuse "no SBOM of the $bits-bit build, so no release (dist/ is left as it was):" \
           "$(sed 's/^make_sbom\.py: //' <<<"$said" | paste -sd ';' | sed 's/;/; /g')"
  fi
done
# The ZIPs and SBOMs, then each executable by its path in its ZIP.
$python tools/release/sha256sums.py "$staged"
rm -rf "$dist"
mv "$staged" "$dist"
unfinished=()
echo "release: in $dist"
cat "$dist/SHA256SUMS"
if [[ $timestamp_url == none ]]; then
  echo "release: warning: the signatures have no timestamp (CT2KESTRIX_SIGN_TIMESTAMP_URL=none):" \
       "they verify only until the certificate expires, $not_after"
fi
