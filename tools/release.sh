#!/usr/bin/env bash
# The release: both Windows executables, built with no tests, each in a ZIP
# for the host's installer with its SBOM beside it, and SHA256SUMS, in dist/
# at the project's root (ct2kestrix-2.1-win64.zip, ...-win64.zip.cdx.json,
# the same for win32). docs/releasing.md says what each file holds, how to
# sign, and how to rebuild and check a release. In the order it runs:
#
#  1. Refused before anything is built, each in one "release:" line:
#     - a launch marker (CT2KESTRIX_MARKER) that the build would refuse;
#     - a version that CHANGELOG.md does not date ('## [2.1] - YYYY-MM-DD');
#     - a checkout that differs from its commit (tools/release/buildinfo.py
#       --uncommitted), or a tree that is no git checkout;
#     - a version cut at an earlier commit, when what a release is made of
#       has changed since (buildinfo.py --since-cut names the cut and the
#       files);
#     - the SBOM's parties and download folder (tools/release/make_sbom.py
#       --settings-fault): the maker's address (CT2KESTRIX_CREATOR, a URL or
#       an e-mail address) and name (CT2KESTRIX_CREATOR_NAME), the contact
#       of the converter's authors (CT2KESTRIX_AUTHORS_URL), and the folder
#       that the ZIPs are downloaded from (CT2KESTRIX_DOWNLOAD_URL, a URL
#       ending in /): missing, or no address;
#     - signing input (CT2KESTRIX_SIGN_PKCS12, CT2KESTRIX_SIGN_PASSWORD_FILE,
#       CT2KESTRIX_SIGN_TIMESTAMP_URL): a file that cannot be read, a wrong
#       password, a certificate that cannot sign code, no word on the
#       timestamp.
#     A test build (CT2KESTRIX_NOT_A_RELEASE=1, as the suites make; only 1
#     says so) goes on whatever its version and commit, and without the
#     SBOM's settings; its
#     BUILDINFO.txt says that it is none, and what it lacks is said.
#  2. Warns of each thing that differs from the release whose BUILDINFO.txt
#     CT2KESTRIX_BUILDINFO names (commit, marker, date, tools).
#  3. Clears both build folders, then builds, for 64 then 32 bits, from
#     scratch (presets windows64 and windows32, in build-all/release-win64
#     and -win32, or in CT2KESTRIX_RELEASE_DIR): the executable, signed
#     when asked (tools/release/sign.py, into signed/), its ZIP
#     (make_zip.py, with BUILDINFO.txt) and its SBOM (make_sbom.py, which
#     fails when the link took a file that no component covers).
#  4. Writes SHA256SUMS and puts what it made in place of dist/.
#
# A failure after step 1 also ends in one "release:" line (a build's own
# errors aside); dist/ is then as it was, and nothing that looks finished
# is left: no half-made dist/ (build-all/release-dist), no signed
# executable. Installs what the machine lacks (as root, with apt-get).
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
# converter's authors, each with a contact of its own; and the folder that
# the ZIPs are downloaded from. A release names them all; a test build
# leaves out what is not given, and the SBOMs say so.
settings_fault=$($python tools/release/make_sbom.py --settings-fault)
[[ -z $settings_fault ]] || refuse "$settings_fault"
echo "release: the SBOMs' creator: ${CT2KESTRIX_CREATOR_NAME:-no name} <${CT2KESTRIX_CREATOR:-no address}>;" \
     "the converter's authors: <${CT2KESTRIX_AUTHORS_URL:-no contact}>;" \
     "the ZIPs downloaded from: ${CT2KESTRIX_DOWNLOAD_URL:-no folder}"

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
