#!/usr/bin/env bash
# Builds the Windows program and its tests with Debian's mingw-w64: one static
# build-windows/app/orla-tessa-update.exe that needs nothing beside it. The toolkit and GoogleTest
# for Windows are built once per machine (scripts/build-windows-deps.sh). The carried image is made
# by the Windows generator under Wine: a Wine prefix (WINEPREFIX) is made for the build when the
# caller has none. Extra arguments go to the build (for example --target orla-tessa-update), those
# that begin with -D to the configuration (for example -DMORVIK_GUID_USB_GENERIC=...).
# --no-toolkit (first argument) builds only what needs no wxWidgets: the platform, the libraries
# below the toolkit and their tests, for a check while the toolkit for Windows is not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MORVIK_WINDOWS_BUILD:-build-windows}
toolkit=ON
if [ "${1:-}" = "--no-toolkit" ]; then
  toolkit=OFF
  export MORVIK_WIN_TOOLKIT=0
  shift
fi

deps=$(scripts/build-windows-deps.sh)
eval "$deps" # wx_prefix, gtest_prefix
if [ -z "${WINEPREFIX:-}" ]; then
  source scripts/wine-env.sh "$PWD/$dir/wine"
fi

settings=() build_args=()
for arg in "$@"; do
  case $arg in -D*) settings+=("$arg") ;; *) build_args+=("$arg") ;; esac
done

toolkit_args=()
[ "$toolkit" = ON ] && toolkit_args=("-DwxWidgets_CONFIG_EXECUTABLE=$wx_prefix/bin/wx-config")
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMORVIK_BENCH=OFF "${launcher[@]}" -DMORVIK_TOOLKIT=$toolkit \
  "-DMORVIK_WIN_PREFIXES=$wx_prefix;$gtest_prefix" "${toolkit_args[@]}" "${settings[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${build_args[@]}"
