#!/usr/bin/env bash
# Builds the Debian package of the desktop program with Debian's own tooling
# (debhelper) from the files of this tree, and writes it to build/package/.
# The package is built in a copy (build/debian/) so the tree stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

root=$PWD
work=$root/build/debian
out=$root/build/package
rm -rf "$work" "$out"
mkdir -p "$work" "$out"
cp -a LICENSE src "$work/"
mkdir "$work/native"
for entry in native/*; do
  [[ "$entry" == native/build ]] || cp -a "$entry" "$work/native/"
done
cp -a native/packaging/debian "$work/debian"

cd "$work"
# debian/changelog names the version before CMake runs, so it is held to the project's here.
project_version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' native/CMakeLists.txt)
if [[ "$(dpkg-parsechangelog -S Version)" != "$project_version" ]]; then
  echo "debian/changelog's version is not the project's ($project_version, native/CMakeLists.txt)" >&2
  exit 1
fi
dpkg-checkbuilddeps
# No root needed: debhelper builds the archive with root as owner (dpkg-deb --root-owner-group).
export DEB_RULES_REQUIRES_ROOT=no DEB_BUILD_OPTIONS="parallel=$(nproc)" CRM_DEB_OUTPUT=$out
debian/rules build
debian/rules binary

version=$(dpkg-parsechangelog -S Version)
deb=$out/brindlecove-crm_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
test -f "$deb"
echo "$deb"
