#!/usr/bin/env bash
# Cross-builds the libraries the server links for 64-bit Windows (mingw-w64, posix threads) from their
# Debian source packages into one prefix of static libraries and headers.
#
#   scripts/windows/deps.sh PREFIX WORK
#
# PREFIX receives lib/, include/ and lib/pkgconfig/; WORK holds the sources, the build folders and a log
# per library (WORK/logs). Needs deb-src lines for bookworm (scripts/build-windows.sh adds them).
set -euo pipefail

PREFIX=$1
WORK=$2
HOST=x86_64-w64-mingw32
CC_W=$HOST-gcc-posix
CXX_W=$HOST-g++-posix
JOBS=${JOBS:-$(nproc)}
NICE="nice -n 10"
SRC=$WORK/src
BUILD=$WORK/build
LOGS=$WORK/logs
TOOLCHAIN=$(cd "$(dirname "$0")" && pwd)/toolchain.cmake
mkdir -p "$PREFIX" "$SRC" "$BUILD" "$LOGS"

PACKAGES="glfw3 libstb imgui tinyxml oscpack alglib hidapi libltc googletest fmtlib spdlog nlohmann-json3 cpp-httplib qrencode"

# apt-get source, and where the mirror no longer serves a package's Debian tarball, the upstream
# tarball alone once its checksum matches the .dsc (none of these builds uses Debian's patches except
# for the Makefiles of imgui and libstb and cpp-httplib's security fix, whose Debian tarballs are served).
fetch() {
  local p=$1
  if ls -d "$SRC/$p"-*/ >/dev/null 2>&1; then return; fi
  (cd "$SRC" && apt-get source -qq "$p" >"$LOGS/source-$p.log" 2>&1) && return
  local orig sum
  orig=$(cd "$SRC" && ls "$p"_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$orig" ] || { echo "cannot fetch the source of $p (see $LOGS/source-$p.log)" >&2; exit 1; }
  sum=$(awk -v f="$orig" '/^Checksums-Sha256:/{s=1; next} /^[^ ]/{s=0} s && $3==f {print $1}' "$SRC/$p"_*.dsc)
  [ -n "$sum" ] && (cd "$SRC" && echo "$sum  $orig" | sha256sum -c --quiet -) ||
    { echo "the source of $p does not match its .dsc" >&2; exit 1; }
  mkdir -p "$SRC/$p-from-orig"
  tar xf "$SRC/$orig" -C "$SRC/$p-from-orig" --strip-components=1
  echo "  $p: upstream tarball only (its Debian tarball is not served)"
}

cmake_dep() {  # name source-dir extra-args...
  local name=$1 dir=$2; shift 2
  $NICE cmake -S "$dir" -B "$BUILD/$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DWIN_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$LOGS/$name.log" 2>&1
  $NICE cmake --build "$BUILD/$name" -j"$JOBS" >>"$LOGS/$name.log" 2>&1
  cmake --install "$BUILD/$name" >>"$LOGS/$name.log" 2>&1
}

fresh_copy() {  # package -> a build copy of its source, echoed
  rm -rf "$BUILD/$1-src"; cp -a "$(ls -d "$SRC/$1"-*/ | head -n 1)" "$BUILD/$1-src"; echo "$BUILD/$1-src"
}

dep_glfw3() { cmake_dep glfw3 "$(fresh_copy glfw3)" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF; }
dep_fmtlib() { cmake_dep fmt "$(fresh_copy fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF; }
dep_spdlog() { cmake_dep spdlog "$(fresh_copy spdlog)" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF; }
dep_nlohmann-json3() { cmake_dep json "$(fresh_copy nlohmann-json3)" -DJSON_BuildTests=OFF; }
dep_googletest() { cmake_dep googletest "$(fresh_copy googletest)" -DBUILD_GMOCK=ON; }
dep_hidapi() { cmake_dep hidapi "$(fresh_copy hidapi)"; }  # the Windows back end, hid.dll at run time

dep_qrencode() { cmake_dep qrencode "$(fresh_copy qrencode)" -DWITH_TOOLS=NO -DWITH_TESTS=NO; }  # no tools, no libpng

dep_cpp-httplib() {  # httplib.h split into a header and one source as Debian does, without TLS or compression.
  # Without Debian's CPPHTTPLIB_USE_POLL (select() then): on Windows poll is a macro for WSAPoll that the
  # split header #undefs at its end, so httplib.cc would call a poll() Windows does not have.
  local dir; dir=$(fresh_copy cpp-httplib)
  (cd "$dir" && python3 ./split.py --out split &&
   $NICE $CXX_W -std=c++17 -O2 -Isplit -c split/httplib.cc -o httplib.o &&
   $HOST-ar rcs libcpp-httplib.a httplib.o) >"$LOGS/cpp-httplib.log" 2>&1 || return 1
  install -D -m644 "$dir/libcpp-httplib.a" "$PREFIX/lib/libcpp-httplib.a"
  install -D -m644 "$dir/split/httplib.h" "$PREFIX/include/httplib.h"
  mkdir -p "$PREFIX/lib/pkgconfig"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: cpp-httplib\nDescription: A C++ HTTP/HTTPS server and client library\nVersion: 0.11.4\nLibs: -L${libdir} -lcpp-httplib -lws2_32\nCflags: -I${includedir}\n' \
    "$PREFIX" >"$PREFIX/lib/pkgconfig/cpp-httplib.pc"
}

dep_alglib() {  # Debian's CMakeLists makes a shared library only; -O2 (mingw -O3 miscompiles lsfit)
  local dir; dir=$(fresh_copy alglib)
  sed -i 's/ADD_LIBRARY(alglib SHARED/ADD_LIBRARY(alglib STATIC/' "$dir/CMakeLists.txt"
  $NICE cmake -S "$dir" -B "$BUILD/alglib" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DWIN_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DVERSION=3.19.0 -DSOVERSION=3.19 >"$LOGS/alglib.log" 2>&1
  $NICE cmake --build "$BUILD/alglib" -j"$JOBS" --target alglib >>"$LOGS/alglib.log" 2>&1
  cmake --install "$BUILD/alglib" >>"$LOGS/alglib.log" 2>&1
}

dep_oscpack() {  # no install rule; osc::int64 is 'long' for any x86_64 compiler, 4 bytes on Windows
  local dir; dir=$(fresh_copy oscpack)
  sed -i 's/^#elif defined(__x86_64__) || defined(_M_X64)\r$/#elif (defined(__x86_64__) || defined(_M_X64)) \&\& !defined(_WIN32)\r/' \
    "$dir/osc/OscTypes.h"
  grep -q '!defined(_WIN32)' "$dir/osc/OscTypes.h" || { echo "oscpack: the int64 fix did not apply" >&2; exit 1; }
  sed -i 's/ Ws2_32 winmm/ ws2_32 winmm/' "$dir/CMakeLists.txt"
  $NICE cmake -S "$dir" -B "$BUILD/oscpack" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DWIN_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release >"$LOGS/oscpack.log" 2>&1
  $NICE cmake --build "$BUILD/oscpack" -j"$JOBS" --target oscpack >>"$LOGS/oscpack.log" 2>&1
  install -D -m644 "$BUILD/oscpack/liboscpack.a" "$PREFIX/lib/liboscpack.a"
  mkdir -p "$PREFIX/include/oscpack/ip" "$PREFIX/include/oscpack/osc"
  cp "$dir"/ip/*.h "$PREFIX/include/oscpack/ip/"
  cp "$dir"/osc/*.h "$PREFIX/include/oscpack/osc/"
}

dep_tinyxml() {  # Debian builds three files with TIXML_USE_STL
  local dir; dir=$(fresh_copy tinyxml)
  (cd "$dir" &&
   for f in tinyxml tinyxmlparser tinyxmlerror; do $NICE $CXX_W -O2 -DTIXML_USE_STL -c $f.cpp -o $f.o; done &&
   $HOST-ar rcs libtinyxml.a tinyxml.o tinyxmlparser.o tinyxmlerror.o) >"$LOGS/tinyxml.log" 2>&1
  install -D -m644 "$dir/libtinyxml.a" "$PREFIX/lib/libtinyxml.a"
  install -D -m644 "$dir/tinyxml.h" "$PREFIX/include/tinyxml.h"
  mkdir -p "$PREFIX/lib/pkgconfig"
  sed -e "s|^prefix=.*|prefix=$PREFIX|" -e 's|/${DEB_HOST_MULTIARCH}||' -e 's|${DEB_VERSION_UPSTREAM}|2.6.2|' \
    "$dir/debian/tinyxml.pc.in" >"$PREFIX/lib/pkgconfig/tinyxml.pc"
}

dep_libltc() {  # four C files
  local dir; dir=$(fresh_copy libltc)
  (cd "$dir/src" &&
   for f in ltc decoder encoder timecode; do $NICE $CC_W -O2 -c $f.c -o $f.o; done &&
   $HOST-ar rcs libltc.a ltc.o decoder.o encoder.o timecode.o) >"$LOGS/libltc.log" 2>&1
  install -D -m644 "$dir/src/libltc.a" "$PREFIX/lib/libltc.a"
  install -D -m644 "$dir/src/ltc.h" "$PREFIX/include/ltc.h"
  mkdir -p "$PREFIX/lib/pkgconfig"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: ltc\nDescription: linear timecode\nVersion: 1.3.2\nLibs: -L${libdir} -lltc\nCflags: -I${includedir}\n' \
    "$PREFIX" >"$PREFIX/lib/pkgconfig/ltc.pc"
}

dep_libstb() {  # Debian's Makefile: libstb.a holds the stb implementations libimgui.a links against
  local dir; dir=$(fresh_copy libstb)
  $NICE make -C "$dir" -j"$JOBS" CC=$CC_W AR=$HOST-ar CFLAGS=-O2 PREFIX="$PREFIX" LIBDIR=lib MULTIARCH=$HOST \
    libstb.a stb.pc >"$LOGS/libstb.log" 2>&1
  make -C "$dir" PREFIX="$PREFIX" LIBDIR=lib MULTIARCH=$HOST install-static install-header >>"$LOGS/libstb.log" 2>&1
}

dep_imgui() {  # Debian's Makefile with the core, imgui_stdlib and the GLFW + OpenGL3 back ends
  local dir; dir=$(fresh_copy imgui)
  local srcs="imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp misc/cpp/imgui_stdlib.cpp backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp"
  PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig $NICE make -C "$dir" -j"$JOBS" CXX=$CXX_W AR=$HOST-ar CXXFLAGS=-O2 \
    PREFIX="$PREFIX" LIBDIR=lib MULTIARCH=$HOST VERSION=1.86 LIBS="glfw3 stb" SRCS="$srcs" all install >"$LOGS/imgui.log" 2>&1
}

for p in $PACKAGES; do fetch "$p"; done
for p in $PACKAGES; do
  s=$SECONDS
  if ! "dep_$p"; then echo "building $p for Windows failed: see $LOGS" >&2; exit 1; fi
  echo "  $p: $((SECONDS - s)) s"
done
