#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows with Debian's mingw-w64 (posix threads), the static libraries the
# Windows program and its tests link: wxWidgets 3.2 (with expat, which Debian's wxWidgets source
# leaves out) and GoogleTest, both from Debian's own source packages. Each is kept outside the work
# tree under MORVIK_WIN_CACHE (default /var/cache/morvik), in a folder named after its source
# version, so that later runs on the same machine reuse it; a folder is only used once its build
# finished. Prints nothing else on stdout than the two prefixes, as shell assignments:
#   wx_prefix=...  gtest_prefix=...
# With MORVIK_WIN_TOOLKIT=0 only GoogleTest is built (wx_prefix stays empty).
# A prebuilt toolkit (MORVIK_PREBUILT, default ../shared/cache beside the work tree) named after
# both source versions and listed in its SHA256SUMS is unpacked instead of building, once checked.
set -euo pipefail
shopt -s inherit_errexit
cache=${MORVIK_WIN_CACHE:-/var/cache/morvik}
host=x86_64-w64-mingw32
jobs=$(nproc)
export CC=$host-gcc-posix CXX=$host-g++-posix
log() { echo "build-windows-deps: $*" >&2; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs source lists; Debian's images often come without them.
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    return
  fi
  log "adding Debian's source lists"
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $sudo tee /etc/apt/sources.list.d/morvik-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -q >&2
}

src_version() { # source package -> newest version the lists know
  apt-cache showsrc "$1" | awk '/^Version:/{print $2}' | sort -V | tail -1
}

fetch_source() { # package, into dir -> path of the unpacked tree on stdout
  local pkg=$1 dir=$2
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -q "$pkg" >&2)
  find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg*" | head -1
}

toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake

build_expat() { # prefix
  local work=$1/.work/expat src
  src=$(fetch_source expat "$work")
  [ -f "$src/CMakeLists.txt" ] || src=$src/expat
  # Debian's security fixes test "XML_DTD == 1", which its CMake configuration defines empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine01 XML_DTD/' "$src/expat_config.h.cmake"
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$1" -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
}

build_wx() { # prefix
  local prefix=$1 work=$1/.work/wx src
  build_expat "$prefix"
  src=$(fetch_source wxwidgets3.2 "$work")
  mkdir -p "$work/build"
  # The source comes without its bundled image libraries, so PNG, JPEG, TIFF (and with them SVG)
  # stay out; zlib is mingw-w64's, expat the one built above (static: XML_STATIC).
  (cd "$work/build" && "$src/configure" --host=$host --build=x86_64-linux-gnu --prefix="$prefix" \
     --with-msw --disable-shared --enable-unicode --disable-precomp-headers \
     --with-zlib=sys --with-expat=sys --without-libpng --without-libjpeg --without-libtiff \
     --without-liblzma --without-regex --without-opengl --disable-svg \
     --disable-webview --disable-mediactrl --disable-stc --disable-ribbon --disable-propgrid \
     --disable-richtext --disable-aui --disable-webrequest \
     CPPFLAGS="-I$prefix/include -DXML_STATIC" LDFLAGS="-L$prefix/lib" CXXFLAGS=-O2 CFLAGS=-O2 \
     >&2)
  make -C "$work/build" -j "$jobs" >&2
  make -C "$work/build" install >&2
}

build_gtest() { # prefix
  local work=$1/.work/gtest src
  src=$(fetch_source googletest "$work")
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$1" -DBUILD_GMOCK=ON \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=ON >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
}

cached() { # name, source package, build function -> prefix on stdout
  local name=$1 pkg=$2 fn=$3 version prefix
  version=$(src_version "$pkg")
  [ -n "$version" ] || { log "no source version of $pkg"; exit 1; }
  prefix=$cache/$name-${version//[:~]/_}-mingw
  if [ ! -f "$prefix/.complete" ]; then
    log "building $name $version into $prefix (once per machine)"
    $sudo rm -rf "$prefix"
    $sudo mkdir -p "$prefix"
    [ -n "$sudo" ] && $sudo chown "$(id -u):$(id -g)" "$prefix"
    local start=$SECONDS
    "$fn" "$prefix"
    rm -rf "$prefix/.work"
    touch "$prefix/.complete"
    log "$name built in $((SECONDS - start)) s"
  fi
  echo "$prefix"
}

# Unpacks the prebuilt wxWidgets + GoogleTest pair for these source versions, if there is one whose
# checksum matches; anything else (no file, other versions, a bad sum) falls back to building.
unpack_prebuilt() {
  local dir=${MORVIK_PREBUILT:-$(cd "$(dirname "$0")/.." && pwd)/../shared/cache} wx_v gtest_v file
  wx_v=$(src_version wxwidgets3.2) gtest_v=$(src_version googletest)
  file=windows-toolkit-wx-${wx_v//[:~]/_}-gtest-${gtest_v//[:~]/_}-mingw.tar.xz
  [ -f "$dir/$file" ] && [ -f "$dir/SHA256SUMS" ] || return 0
  [ -f "$cache/wx-${wx_v//[:~]/_}-mingw/.complete" ] &&
    [ -f "$cache/gtest-${gtest_v//[:~]/_}-mingw/.complete" ] && return 0
  if ! (cd "$dir" && grep -F "  $file" SHA256SUMS | sha256sum -c --status -); then
    log "$file does not match its checksum; building instead"
    return 0
  fi
  log "unpacking the prebuilt toolkit $file"
  $sudo mkdir -p "$cache"
  $sudo tar -xJf "$dir/$file" -C "$cache"
}

ensure_deb_src
unpack_prebuilt
wx=""
if [ "${MORVIK_WIN_TOOLKIT:-1}" != 0 ]; then
  wx=$(cached wx wxwidgets3.2 build_wx)
fi
gtest=$(cached gtest googletest build_gtest)
echo "wx_prefix=$wx"
echo "gtest_prefix=$gtest"
