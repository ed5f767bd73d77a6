#!/usr/bin/env bash
# Installs the Debian packages that are missing for building and running
# Brindlecove CRM; with "package", also for building and checking its Debian
# package; with "windows", for the cross build and Wine; with "lint", only
# what scripts/lint.sh needs; with "test", for testing (the lint,
# the package's checks and the Windows build included). Safe to run again.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  brotli libbrotli-dev
  libcurl4-openssl-dev libxml2-dev libsecret-1-dev
  libgmime-3.0-dev
  libphonenumber-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick dbus-x11 at-spi2-core
  webkit2gtk-driver python3 python3-selenium python3-gi gir1.2-gtk-3.0
  clang-14 libclang-rt-14-dev sqlite3 tzdata fonts-noto-color-emoji
  python3-vobject faketime xclip python3-dbusmock
  radicale xandikos gnome-keyring libsecret-tools khard vdirsyncer
  dovecot-imapd
)
# The native code's layout check (scripts/lint.sh): the version .clang-format is written for.
lint_packages=(clang-format-14)
# Debian's tooling builds the package (its build dependencies are the ones
# above: native/packaging/debian/control); the validators check it.
package_packages=(debhelper dpkg-dev lintian appstream desktop-file-utils systemd)
# The Windows build: the cross compiler, Wine to run its tests, and what
# SQLite's amalgamation and GoogleTest are made from.
windows_packages=(
  cmake ninja-build pkg-config nlohmann-json3-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  googletest dpkg-dev tcl xz-utils xvfb x11-utils sqlite3 bc
)

wanted=("${build_packages[@]}")
case "${1:-}" in
  package) wanted+=("${package_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  lint) wanted=("${lint_packages[@]}") ;;
  test) wanted+=("${package_packages[@]}" "${test_packages[@]}" "${lint_packages[@]}" "${windows_packages[@]}") ;;
esac

missing=()
# npm fetches axe-core for the page tests. Machines whose Node.js comes with
# its own npm (NodeSource's nodejs conflicts with Debian's npm) need none.
if [[ "${1:-}" == "test" || "${1:-}" == "lint" ]] && ! command -v npm >/dev/null; then missing+=(npm); fi
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]} == 0)); then exit 0; fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
