#!/usr/bin/env bash
# package-deb.sh DIST [BUILD [CMAKE ARGS...]]: the Debian packages, built as Debian builds its own:
# a fresh build folder of their own (BUILD, default build-package/, emptied first; never the
# developer's build/) configured with dpkg-buildflags' hardened flags, only the packaged programs
# built, and SOURCE_DATE_EPOCH from the release date in CMakeLists.txt, so that two builds of the
# same sources, in any folder, give the same bytes. orla-tessa-sim holds what the build installs
# as component "sim", orla-tessa-update everything else `cmake --install` installs, so files added
# to the install rules join it by themselves. Each program's symbols go to a -dbgsym package
# (.ddeb, as Debian's are named before they reach the archive), found by the program's build id.
# Dependencies from dpkg-shlibdeps; lintian --pedantic must find no warning beyond the overrides in
# app/linux/*.lintian-overrides.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
mkdir -p "$1"
dist=$(realpath "$1")
build=${2:-build-package}
shift $(($# < 2 ? $# : 2))
[ "$(realpath -m "$build")" != "$src/build" ] || { echo "package-deb: not in the developer's build/" >&2; exit 2; }
date=$(sed -n 's/^set(MORVIK_RELEASE_DATE \(.*\))$/\1/p' CMakeLists.txt)
[ -n "$date" ] || { echo "package-deb: no release date in CMakeLists.txt" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(date -ud "$date" +%s)
export SOURCE_DATE_EPOCH
rm -rf "$build"
mkdir -p "$build"
build=$(realpath "$build")

# Debian's flags (fortify, stack protector, PIE, full RELRO with immediate binding). CMake reads no
# CPPFLAGS, so they join the compiler flags as Debian's cmake helper does. The sources and the
# build folder are named by fixed names in the debugging data, whatever folder each build ran in.
# Stack-clash protection and control-flow protection (CET) join them where dpkg-buildflags does not
# give them yet (Debian 12's does not; later ones do with hardening=+all).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
extra="-ffile-prefix-map=$src=. -ffile-prefix-map=$build=build"
for flag in -fstack-clash-protection -fcf-protection; do
  case " $(dpkg-buildflags --get CXXFLAGS) " in *" $flag"*) ;; *) extra+=" $flag" ;; esac
done
# No precompiled header: GCC's is not reproducible (its debug information, and with it the build id
# the stripped program keeps, can differ from one build to the next).
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS) $extra" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) $extra" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DMORVIK_BENCH=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orla-tessa-update orla-tessa-cli orla-tessa-sim

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
vendor_ids=$(sed -n 's/^MORVIK_USB_VENDOR_IDS:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package-deb: no version" >&2; exit 1; }
arch=$(dpkg --print-architecture)
maintainer="Morvik Electronic Instruments <support@morvik.example>"
work=$build/deb
rm -rf "$work"
mkdir -p "$work" "$dist"

DESTDIR=$work/all cmake --install "$build" --prefix /usr >/dev/null
DESTDIR=$work/orla-tessa-sim cmake --install "$build" --prefix /usr --component sim >/dev/null
mv "$work/all" "$work/orla-tessa-update"
(cd "$work/orla-tessa-sim" && find . ! -type d) | (cd "$work/orla-tessa-update" && xargs rm -f)
find "$work/orla-tessa-update" -depth -type d -empty -delete

control() { # package: the fields that differ between the packages
  case $1 in
  orla-tessa-update)
    echo "Recommends: wx3.2-i18n"
    echo "Suggests: orla-tessa-sim"
    echo "Description: install a new OS into the Morvik Orla Tessa over USB"
    echo " The OS update tool for the Morvik Orla Tessa combo organ: one window"
    echo " that carries the new operating system, shows its version and the"
    echo " connected instrument's, and installs it over USB on one press of"
    echo " Update, with a progress gauge and a status line for every step."
    echo " orla-tessa-cli does the same from a shell or a script, for one"
    echo " instrument or several at once, with JSON lines on request."
    ;;
  orla-tessa-sim)
    echo "Enhances: orla-tessa-update"
    echo "Description: simulated Morvik Orla Tessa for trying the OS update tool"
    echo " A program that plugs a simulated Orla Tessa combo organ into the"
    echo " virtual USB bus of orla-tessa-update, so that the update can be shown"
    echo " and tried without the instrument; it prints what the instrument's"
    echo " display shows and takes faults on demand."
    ;;
  esac
}

# The maintainer scripts apply the udev rule to an instrument already plugged in; the vendor ids
# the build names are matched as the rule matches them.
maintainer_scripts() { # package root
  local script trigger="" id
  for id in ${vendor_ids//;/ }; do
    printf -v id '%04x' "$((id))"
    trigger+="    udevadm trigger --subsystem-match=usb --attr-match=idVendor=$id --action=change || true"$'\n'
  done
  for script in postinst postrm; do
    awk -v vendors="$trigger" '$0 == "#VENDOR_TRIGGERS#" { printf "%s", vendors; next } { print }' \
      "app/linux/orla-tessa-update.$script" >"$1/DEBIAN/$script"
    chmod 755 "$1/DEBIAN/$script"
  done
}

# Finishes a package's folder and makes the package: the control file, the checksums, every time
# set to the release's.
make_deb() { # package root, file
  local root=$1 pkg
  pkg=$(sed -n 's/^Package: //p' "$root/DEBIAN/control")
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$2" >/dev/null
  echo "package-deb: $2"
}

made=()
for pkg in orla-tessa-update orla-tessa-sim; do
  root=$work/$pkg
  dbg=$work/$pkg-dbgsym
  doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc" "$root/DEBIAN" "$dbg/DEBIAN" "$dbg/usr/share/doc"
  install -m 644 app/linux/copyright "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    orla-tessa "$version" "$version" "$maintainer" "$(date -uR -d "$date")" | gzip -9n >"$doc/changelog.gz"
  if [ -f "app/linux/$pkg.lintian-overrides" ]; then
    install -D -m 644 "app/linux/$pkg.lintian-overrides" "$root/usr/share/lintian/overrides/$pkg"
  fi
  find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2>/dev/null || true
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  chmod 755 "$root"/usr/bin/*

  # The symbols, as dh_strip keeps them: a compressed debug file named by the build id, and a
  # debug link from the stripped program to it.
  build_ids=()
  for program in "$root"/usr/bin/*; do
    id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
    [ -n "$id" ] || { echo "package-deb: $program has no build id" >&2; exit 1; }
    debug=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    mkdir -p "$(dirname "$debug")"
    objcopy --only-keep-debug --compress-debug-sections "$program" "$debug"
    chmod 644 "$debug"
    strip --remove-section=.comment --remove-section=.note "$program"
    objcopy --add-gnu-debuglink="$debug" "$program"
    build_ids+=("$id")
  done
  ln -s "$pkg" "$dbg/usr/share/doc/$pkg-dbgsym"
  find "$dbg" -type d -exec chmod 755 {} +

  [ "$pkg" = orla-tessa-update ] && maintainer_scripts "$root"

  # dpkg-shlibdeps reads debian/control of the folder it runs in.
  mkdir -p "$work/$pkg.shlibs/debian"
  printf 'Source: orla-tessa\n\nPackage: %s\nArchitecture: any\n' "$pkg" >"$work/$pkg.shlibs/debian/control"
  depends=$(cd "$work/$pkg.shlibs" && dpkg-shlibdeps -O "$root"/usr/bin/* | sed -n 's/^shlibs:Depends=//p')
  common() { # package root
    echo "Source: orla-tessa"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --apparent-size "$1/usr" | cut -f1)"
  }
  {
    echo "Package: $pkg"
    common "$root"
    echo "Depends: $depends"
    echo "Section: sound"
    echo "Priority: optional"
    echo "Homepage: https://morvik.example/orla-tessa/"
    control "$pkg"
  } >"$root/DEBIAN/control"
  {
    echo "Package: $pkg-dbgsym"
    common "$dbg"
    echo "Depends: $pkg (= $version)"
    echo "Section: debug"
    echo "Priority: optional"
    echo "Description: debug symbols for $pkg"
    echo "Auto-Built-Package: debug-symbols"
    echo "Build-Ids: ${build_ids[*]}"
  } >"$dbg/DEBIAN/control"
  make_deb "$root" "$dist/${pkg}_${version}_${arch}.deb"
  make_deb "$dbg" "$dist/${pkg}-dbgsym_${version}_${arch}.ddeb"
  made+=("$dist/${pkg}_${version}_${arch}.deb" "$dist/${pkg}-dbgsym_${version}_${arch}.ddeb")
done

lintian --pedantic --fail-on error,warning --allow-root "${made[@]}"
