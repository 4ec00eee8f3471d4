#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (or a later Debian),
# builds SDL 3 from Debian's source package when no SDL 3.2+ is installed, and
# the LGPL FFmpeg of kxport::atrac9 (scripts/setup_ffmpeg.sh).
# Idempotent: a second run only checks. Stops with one line naming the failed
# step and what to do when a step cannot be done.
set -euo pipefail

SDL3_PREFIX=${SDL3_PREFIX:-/usr/local}
SDL3_SOURCE_SUITE=${SDL3_SOURCE_SUITE:-trixie}
SDL3_WORK=${SDL3_WORK:-/var/cache/kxport-sdl3}

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates dpkg-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libpulse-dev libpipewire-0.3-dev pulseaudio pulseaudio-utils
  pipewire pipewire-bin wireplumber
  libsndfile1-dev libeigen3-dev libavcodec-dev
  clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev stress-ng python3
)

SETUP_NAME=setup
# shellcheck source=scripts/setup_common.sh
source "$(dirname "$0")/setup_common.sh"

# --- step 1: Debian packages -------------------------------------------------
install_packages

# --- step 2: SDL 3 -----------------------------------------------------------
# Built with the project's fixes of SDL's PulseAudio and PipeWire drivers
# (scripts/patches/sdl3, each a report for SDL's maintainers). The prefix keeps
# the checksums of the patches it was built with; an SDL 3 this script built
# with other patches (or before there were any) is built again, one installed
# otherwise is kept as it is, with a warning.
SDL3_PATCHES=$(cd "$(dirname "$0")" && pwd)/patches/sdl3
sdl3_stamp=$SDL3_PREFIX/share/kxport-sdl3/patches
sdl3_patch_sums() { (cd "$SDL3_PATCHES" && sha256sum -- *.patch); }
sdl3_patched() { [ "$(cat "$sdl3_stamp" 2>/dev/null)" = "$(sdl3_patch_sums)" ]; }
sdl3_built_here() { [ -f "$sdl3_stamp" ] || [ -f "$SDL3_WORK/install.log" ]; }
sdl3_version() {
  PKG_CONFIG_PATH="$SDL3_PREFIX/lib/pkgconfig:${PKG_CONFIG_PATH:-}" pkg-config --modversion sdl3 2>/dev/null || true
}
sdl3_ok() {
  PKG_CONFIG_PATH="$SDL3_PREFIX/lib/pkgconfig:${PKG_CONFIG_PATH:-}" pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null
}

# --- step 3: FFmpeg with the ATRAC9 decoder only (LGPL), for kxport::atrac9 --
# After SDL 3, whose build below leaves this folder.
ffmpeg_script=$(cd "$(dirname "$0")" && pwd)/setup_ffmpeg.sh
ffmpeg_step() { bash "$ffmpeg_script"; }

if sdl3_ok && sdl3_patched; then
  say "SDL 3: $(sdl3_version) already installed, with the project's patches"
  ffmpeg_step
  exit 0
elif sdl3_ok && ! sdl3_built_here; then
  say "SDL 3: $(sdl3_version) already installed, not built by this script: without the fixes in $SDL3_PATCHES" \
      "its PulseAudio driver crashes when the last sink goes away"
  ffmpeg_step
  exit 0
elif sdl3_ok; then
  say "SDL 3: $(sdl3_version) was built here without the current patches; building it again"
else
  say "SDL 3: not installed; building it from Debian's source package libsdl3 ($SDL3_SOURCE_SUITE)"
fi
source_index "$SDL3_SOURCE_SUITE"

as_root mkdir -p "$SDL3_WORK" || fail "SDL 3 work folder" "run as root or set SDL3_WORK to a writable folder"
cd "$SDL3_WORK"
src_dir=$(find . -maxdepth 1 -type d -name 'libsdl3-3.*' | sort | tail -n1)
if [ -z "$src_dir" ]; then
  as_root apt-get source -qq libsdl3 >/dev/null 2>&1 \
    || fail "apt-get source libsdl3" "the source package could not be fetched; check the archive's reachability"
  src_dir=$(find . -maxdepth 1 -type d -name 'libsdl3-3.*' | sort | tail -n1)
fi
[ -n "$src_dir" ] || fail "unpack libsdl3" "no libsdl3-3.* folder after apt-get source; remove $SDL3_WORK and run again"
# The patches go into a fresh copy; the unpacked source stays as Debian has it.
patched_dir="$SDL3_WORK/patched"
as_root rm -rf "$patched_dir"
as_root cp -a "$src_dir" "$patched_dir" || fail "copy SDL 3's source" "could not copy $src_dir to $patched_dir"
for patch_file in "$SDL3_PATCHES"/*.patch; do
  as_root patch -d "$patched_dir" -p1 -N -s <"$patch_file" >>"$SDL3_WORK/patch.log" 2>&1 \
    || fail "patch SDL 3" "$(basename "$patch_file") does not apply to $src_dir (see $SDL3_WORK/patch.log)"
done

build_dir="$SDL3_WORK/build"
as_root rm -rf "$build_dir"
as_root cmake -S "$patched_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$SDL3_PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
  -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF \
  -DSDL_UNIX_CONSOLE_BUILD=ON -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
  -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON >"$SDL3_WORK/configure.log" 2>&1 \
  || fail "configure SDL 3" "see $SDL3_WORK/configure.log"
as_root cmake --build "$build_dir" -j"$(nproc)" >"$SDL3_WORK/build.log" 2>&1 \
  || fail "build SDL 3" "see $SDL3_WORK/build.log"
as_root cmake --install "$build_dir" >"$SDL3_WORK/install.log" 2>&1 \
  || fail "install SDL 3" "see $SDL3_WORK/install.log"
as_root ldconfig || true
sdl3_ok || fail "check SDL 3" "installed into $SDL3_PREFIX but pkg-config does not see sdl3 >= 3.2"
as_root mkdir -p "$(dirname "$sdl3_stamp")" && sdl3_patch_sums | as_root tee "$sdl3_stamp" >/dev/null \
  || fail "record SDL 3's patches" "could not write $sdl3_stamp"
say "SDL 3: $(sdl3_version) installed into $SDL3_PREFIX, with $(find "$SDL3_PATCHES" -name '*.patch' | wc -l) patches"
ffmpeg_step
