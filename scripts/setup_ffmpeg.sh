#!/usr/bin/env bash
# Builds the project's own FFmpeg for kxport::atrac9: libavcodec with the ATRAC9
# decoder and nothing else, and libavutil, as shared libraries, from Debian's
# `ffmpeg` source package (bookworm, 5.1.x). Configured without --enable-gpl
# and --enable-nonfree, so what is built is under the LGPL 2.1 or later; the
# check below reads the licence string out of the built libraries.
#   scripts/setup_ffmpeg.sh           this machine, into KX_FFMPEG_PREFIX
#                                     (default /usr/local/kxport-ffmpeg)
#   scripts/setup_ffmpeg.sh mingw64   64-bit Windows (MinGW-w64, after
#                                     scripts/setup_windows.sh's packages), into
#                                     KX_MINGW_PREFIX/ffmpeg (default
#                                     /opt/kxport-mingw64/ffmpeg)
# Idempotent: a second run only checks the installed libraries, their licence
# and the options they were built with (a change of options builds again).
# Compiles with at most KX_FFMPEG_JOBS jobs (default 2). Stops with one line
# naming the failed step and what to do when a step cannot be done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

target=${1:-linux}
FFMPEG_SOURCE_SUITE=${FFMPEG_SOURCE_SUITE:-bookworm}
FFMPEG_WORK=${FFMPEG_WORK:-/var/cache/kxport-ffmpeg}
jobs=${KX_FFMPEG_JOBS:-2}
[ "$jobs" -le 2 ] || jobs=2

SETUP_NAME=setup_ffmpeg
PACKAGES=(build-essential dpkg-dev pkg-config)
# shellcheck source=scripts/setup_common.sh
source "$root/scripts/setup_common.sh"

# Everything but the ATRAC9 decoder is off, autodetection of system libraries
# included: the libraries depend on the C runtime alone.
options=(
  --enable-shared --disable-static
  --disable-everything --enable-decoder=atrac9
  --disable-programs --disable-doc --disable-network --disable-autodetect --disable-iconv
  --disable-avformat --disable-avfilter --disable-avdevice --disable-swscale --disable-swresample --disable-postproc
)
command -v nasm >/dev/null 2>&1 || options+=(--disable-x86asm)

case "$target" in
  linux)
    prefix=${KX_FFMPEG_PREFIX:-/usr/local/kxport-ffmpeg}
    label="FFmpeg (ATRAC9 only, LGPL)"
    libraries=("$prefix/lib/libavcodec.so" "$prefix/lib/libavutil.so")
    ;;
  mingw64)
    prefix=${KX_MINGW_PREFIX:-/opt/kxport-mingw64}/ffmpeg
    label="FFmpeg for MinGW-w64 (ATRAC9 only, LGPL)"
    cross=x86_64-w64-mingw32-
    command -v "${cross}gcc" >/dev/null 2>&1 \
      || fail "MinGW-w64 compiler" "${cross}gcc not found; run scripts/setup_windows.sh first"
    # -static: the DLLs carry what they use of libgcc and winpthread (the posix
    # compilers' clock and sleep calls), so they need no other DLL beside them.
    options+=(--enable-cross-compile --target-os=mingw32 --arch=x86_64 "--cross-prefix=$cross" --extra-ldflags=-static)
    libraries=("$prefix/lib/libavcodec.dll.a" "$prefix/lib/libavutil.dll.a")
    ;;
  *) echo "usage: $0 [linux|mingw64]" >&2; exit 2 ;;
esac
# What a program that ships these libraries must carry besides them, kept with
# them: the configure options, the licence text of the source, and the source
# package's name and version.
share=$prefix/share/kxport-ffmpeg
stamp=$share/options

# The files a program links or loads: the import libraries' DLLs on Windows,
# the shared objects themselves on Linux.
runtime_files() {
  if [ "$target" = mingw64 ]; then
    find "$prefix/bin" -maxdepth 1 \( -name 'avcodec-*.dll' -o -name 'avutil-*.dll' \) 2>/dev/null | sort
  else
    local lib
    for lib in "${libraries[@]}"; do readlink -f "$lib"; done
  fi
}

# Installed, built with these options, and the licence string in libavcodec
# (avcodec_license() returns it) is the LGPL one.
installed_ok() {
  local lib files
  for lib in "${libraries[@]}" "$prefix/include/libavcodec/avcodec.h"; do [ -e "$lib" ] || return 1; done
  [ "$(cat "$stamp" 2>/dev/null)" = "${options[*]}" ] || return 1
  mapfile -t files < <(runtime_files)
  [ "${#files[@]}" -eq 2 ] || return 1
  grep -qa 'LGPL version 2.1 or later' "${files[@]}" || return 1
  if [ "$target" = mingw64 ]; then
    ! "${cross}objdump" -p "${files[@]}" | grep -q 'DLL Name: lib' || return 1
  fi
  ! grep -qaE '(^|[^L])GPL version [23] or later' "${files[@]}"
}

# The licence text and the source's version, copied from the unpacked source;
# a prefix built before they were kept gets them without building again.
keep_shipping_files() {
  local src=$1 version
  version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version 2>/dev/null || true)
  [ -n "$version" ] || version=$(basename "$src" | sed 's/^ffmpeg-//')
  as_root mkdir -p "$share" && as_root cp "$src/COPYING.LGPLv2.1" "$share/COPYING.LGPLv2.1" \
    && printf 'ffmpeg %s (Debian source package, %s)\n' "$version" "$FFMPEG_SOURCE_SUITE" | as_root tee "$share/source" >/dev/null
}
shipping_files_ok() { [ -s "$share/COPYING.LGPLv2.1" ] && [ -s "$share/source" ]; }

sizes() {
  local file
  while read -r file; do printf '%s %s bytes; ' "$(basename "$file")" "$(stat -c %s "$file")"; done < <(runtime_files)
}

exit_if_installed() {
  if installed_ok && ! shipping_files_ok; then
    local src
    src=$(find "$FFMPEG_WORK" -maxdepth 1 -type d -name 'ffmpeg-[0-9]*' 2>/dev/null | sort | tail -n1)
    [ -z "$src" ] || [ ! -f "$src/COPYING.LGPLv2.1" ] || keep_shipping_files "$src" || true
  fi
  if installed_ok && shipping_files_ok; then
    say "$label: already in $prefix ($(sizes | sed 's/; $//'))"
    exit 0
  fi
}
exit_if_installed
# One build per target at a time (the Windows stage runs this script through
# scripts/setup_windows.sh): a second run waits for the first and takes its result.
exec 9>"${TMPDIR:-/tmp}/kxport-ffmpeg-$target.lock"
if ! flock -n 9; then
  say "$label: waiting for another run of this script to finish"
  flock 9
  exit_if_installed
fi

install_packages
as_root mkdir -p "$FFMPEG_WORK" || fail "FFmpeg work folder" "run as root or set FFMPEG_WORK to a writable folder"
say "$label: building it from Debian's source package ffmpeg ($FFMPEG_SOURCE_SUITE) into $prefix, $jobs jobs"
src=$(debian_source "$FFMPEG_WORK" "$FFMPEG_SOURCE_SUITE" ffmpeg 'ffmpeg-[0-9]*')

started=$SECONDS
build_dir=$FFMPEG_WORK/build-$target
as_root rm -rf "$build_dir" "$prefix"
as_root mkdir -p "$build_dir"
(cd "$build_dir" && as_root "$src/configure" --prefix="$prefix" "${options[@]}") >"$FFMPEG_WORK/configure-$target.log" 2>&1 \
  || fail "configure FFmpeg ($target)" "see $FFMPEG_WORK/configure-$target.log and $build_dir/ffbuild/config.log"
as_root make -C "$build_dir" -j"$jobs" >"$FFMPEG_WORK/build-$target.log" 2>&1 \
  || fail "build FFmpeg ($target)" "see $FFMPEG_WORK/build-$target.log"
as_root make -C "$build_dir" install >"$FFMPEG_WORK/install-$target.log" 2>&1 \
  || fail "install FFmpeg ($target)" "see $FFMPEG_WORK/install-$target.log"
as_root mkdir -p "$(dirname "$stamp")"
printf '%s\n' "${options[*]}" | as_root tee "$stamp" >/dev/null
keep_shipping_files "$src" || fail "keep FFmpeg's licence ($target)" "could not copy $src/COPYING.LGPLv2.1 into $share"
installed_ok || fail "check FFmpeg ($target)" "installed into $prefix but a library, a header or the LGPL licence string is missing"
say "$label: $(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/libavcodec.pc") installed into $prefix in $((SECONDS - started)) s ($(sizes | sed 's/; $//'))"
