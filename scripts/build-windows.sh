#!/usr/bin/env bash
# Cross-builds the portable core, crm-bridge.exe, the Win32 platform layer
# and the unit tests for 64-bit Windows into build/windows/, statically
# linked, with Debian's mingw-w64. What they link against is built once
# into build/windows-prefix/ (SQLite from Debian's own sqlite3 source package
# as an amalgamation, nlohmann-json's headers, GoogleTest from Debian's
# googletest sources); a second run only rebuilds the project.
#
#   scripts/build-windows.sh          the prefix if needed, then the project
#   scripts/build-windows.sh --deps   the prefix only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh windows

jobs=${CRM_JOBS:-$(nproc)}
toolchain=$root/native/cmake/mingw-w64-x86_64.cmake
prefix=$root/build/windows-prefix
work=$root/build/windows-prefix-src
triple=x86_64-w64-mingw32

version_of() { dpkg-query -W -f='${Version}' "$1"; }
stamp="sqlite3=$(version_of libsqlite3-0 2>/dev/null || echo none) googletest=$(version_of googletest)"
stamp+=" json=$(version_of nlohmann-json3-dev) gcc=$(version_of g++-mingw-w64-x86-64-posix)"
stamp+=" toolchain=$(sha1sum <"$toolchain" | cut -c1-12) script=$(sed -n '/^# prefix-begin/,/^# prefix-end/p' "$0" | sha1sum | cut -c1-12)"

# prefix-begin
build_prefix() {
  rm -rf "$prefix" "$work"
  mkdir -p "$prefix"/{include,lib/pkgconfig} "$work"

  # SQLite: Debian's source package, fetched through a private apt
  # configuration with deb-src lines, so the machine's own sources stay as
  # they are.
  local apt="$work/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/sqlite"
  . /etc/os-release
  {
    echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME} main"
    echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME}-updates main"
    echo "deb-src http://deb.debian.org/debian-security ${VERSION_CODENAME}-security main"
  } >"$apt/sources.list"
  local apt_opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root" -q)
  apt-get "${apt_opts[@]}" update >"$work/apt-update.log"
  (cd "$work/sqlite" && apt-get "${apt_opts[@]}" source sqlite3 >"$work/apt-source.log" 2>&1) ||
    { cat "$work/apt-source.log"; exit 1; }
  local src
  src=$(find "$work/sqlite" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
  if [[ "$(cat "$src/VERSION")" != 3.40.1 ]]; then
    echo "expected SQLite 3.40.1 from Debian's sqlite3 source, found $(cat "$src/VERSION")" >&2
    exit 1
  fi
  # The amalgamation is generated on this machine (tclsh and the host compiler).
  mkdir -p "$work/amalgamation"
  (cd "$work/amalgamation" && "$src/configure" --disable-tcl >configure.log 2>&1 && make -j"$jobs" sqlite3.c >make.log 2>&1) ||
    { tail -n 30 "$work/amalgamation"/*.log; exit 1; }
  # The compile-time options Debian builds its own libsqlite3 with.
  local options
  options=$(sed -n '/^export CFLAGS +=/,/[^\\]$/p' "$src/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')
  # shellcheck disable=SC2086
  $triple-gcc-posix -O2 -fno-strict-aliasing $options -c "$work/amalgamation/sqlite3.c" -o "$work/sqlite3.o"
  $triple-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$work/amalgamation/sqlite3.h" "$work/amalgamation/sqlite3ext.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine (Debian's source, amalgamation, static)
Version: 3.40.1
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF

  # nlohmann-json: Debian's headers and CMake package files, copied so the
  # cross build finds them inside the prefix and nothing else of /usr.
  cp -r /usr/include/nlohmann "$prefix/include/"
  local json_cmake
  json_cmake=$(dirname "$(dpkg -L nlohmann-json3-dev | grep -m1 '/nlohmann_jsonConfig.cmake$')")
  mkdir -p "$prefix/share/cmake"
  cp -r "$json_cmake" "$prefix/share/cmake/nlohmann_json"

  # GoogleTest from Debian's sources, built for the target.
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCRM_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/googletest.log"
  cmake --build "$work/googletest" -j "$jobs" >>"$work/googletest.log"
  cmake --install "$work/googletest" >>"$work/googletest.log"
  rm -rf "$work"
}
# prefix-end

if [[ "$(cat "$prefix/stamp" 2>/dev/null)" != "$stamp" ]]; then
  echo "Building the Windows prefix in build/windows-prefix (once)"
  build_prefix
  echo "$stamp" >"$prefix/stamp"
fi
[[ "${1:-}" == "--deps" ]] && exit 0

cmake -S native -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCRM_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j "$jobs"
