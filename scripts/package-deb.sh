#!/usr/bin/env bash
# package-deb.sh BUILD DIST: the Debian packages from a Linux build (its orla-tessa-update and
# orla-tessa-sim built): orla-tessa-sim holds what the build installs as component "sim", and
# orla-tessa-update everything else `cmake --install` installs, so files added to the install
# rules join it by themselves. Dependencies from dpkg-shlibdeps; lintian must find no error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
dist=$(realpath "$2")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
date=$(sed -n 's/^set(MORVIK_RELEASE_DATE \(.*\))$/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ -n "$date" ] || { echo "package-deb: no version or release date" >&2; exit 1; }
arch=$(dpkg --print-architecture)
maintainer="Morvik Electronic Instruments <support@morvik.example>"
work=$build/deb
rm -rf "$work"
mkdir -p "$work" "$dist"

DESTDIR=$work/all cmake --install "$build" --prefix /usr --strip >/dev/null
DESTDIR=$work/orla-tessa-sim cmake --install "$build" --prefix /usr --component sim --strip >/dev/null
mv "$work/all" "$work/orla-tessa-update"
(cd "$work/orla-tessa-sim" && find . ! -type d) | (cd "$work/orla-tessa-update" && xargs rm -f)
find "$work/orla-tessa-update" -depth -type d -empty -delete

control() { # package: the fields that differ between the two packages
  case $1 in
  orla-tessa-update)
    echo "Suggests: orla-tessa-sim"
    echo "Description: install a new OS into the Morvik Orla Tessa over USB"
    echo " The OS update tool for the Morvik Orla Tessa combo organ: one window"
    echo " that carries the new operating system, shows its version and the"
    echo " connected instrument's, and installs it over USB on one press of"
    echo " Update, with a progress gauge and a status line for every step."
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

for pkg in orla-tessa-update orla-tessa-sim; do
  root=$work/$pkg
  doc=$root/usr/share/doc/$pkg
  mkdir -p "$doc" "$root/DEBIAN"
  install -m 644 app/linux/copyright "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    orla-tessa "$version" "$version" "$maintainer" "$(date -uR -d "$date")" | gzip -9n >"$doc/changelog.gz"
  find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} + 2>/dev/null || true
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  chmod 755 "$root"/usr/bin/*

  # dpkg-shlibdeps reads debian/control of the folder it runs in.
  mkdir -p "$work/$pkg.shlibs/debian"
  printf 'Source: orla-tessa\n\nPackage: %s\nArchitecture: any\n' "$pkg" >"$work/$pkg.shlibs/debian/control"
  depends=$(cd "$work/$pkg.shlibs" && dpkg-shlibdeps -O "$root"/usr/bin/* | sed -n 's/^shlibs:Depends=//p')
  {
    echo "Package: $pkg"
    echo "Source: orla-tessa"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: sound"
    echo "Priority: optional"
    echo "Homepage: https://morvik.example/orla-tessa/"
    control "$pkg"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/${pkg}_${version}_${arch}.deb" >/dev/null
  echo "package-deb: $dist/${pkg}_${version}_${arch}.deb"
done

lintian --fail-on error --allow-root "$dist"/orla-tessa-update_"$version"_"$arch".deb "$dist"/orla-tessa-sim_"$version"_"$arch".deb
