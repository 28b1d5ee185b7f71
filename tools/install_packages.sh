#!/usr/bin/env bash
# Installs those of the named Debian packages that the machine lacks, as
# root, with apt-get; does nothing when all are there. A package of another
# architecture (wine32:i386) has that architecture added to dpkg first.
#   install_packages.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
for p in "${missing[@]}"; do
  arch=${p##*:}
  if [[ $p == *:* && $arch != "$(dpkg --print-architecture)" ]] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "== adding the $arch architecture"
    dpkg --add-architecture "$arch"
  fi
done
echo "== installing: ${missing[*]}"
# Waits for another apt-get or dpkg to finish rather than failing.
apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${missing[@]}"
