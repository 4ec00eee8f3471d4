# KX_WITH_ATRAC9: the five ATRAC9 entry points, decoding through libavcodec.
# On by default on Linux and Windows when the libavcodec to link is found:
#   - the project's own build (scripts/setup_ffmpeg.sh), shared libraries under
#     the LGPL 2.1 or later, in KX_FFMPEG_PREFIX;
#   - with KX_ATRAC9_SYSTEM_AVCODEC, the system's, through pkg-config (Debian's
#     is built with --enable-gpl: a program linking it is bound by the GPL).
option(KX_ATRAC9_SYSTEM_AVCODEC "Decode ATRAC9 with the system's libavcodec (pkg-config) instead of the project's LGPL build" OFF)
if(WIN32 AND DEFINED KX_MINGW_PREFIX)
  set(kx_ffmpeg_prefix_default ${KX_MINGW_PREFIX}/ffmpeg)
elseif(WIN32)
  set(kx_ffmpeg_prefix_default /opt/kxport-mingw64/ffmpeg)
else()
  set(kx_ffmpeg_prefix_default /usr/local/kxport-ffmpeg)
endif()
set(KX_FFMPEG_PREFIX ${kx_ffmpeg_prefix_default} CACHE PATH "Prefix of the project's FFmpeg build (scripts/setup_ffmpeg.sh)")

include(KxAvcodec)
set(KX_AVCODEC_FOUND FALSE)
set(KX_AVCODEC_WHY "ATRAC9 is built on Linux and Windows only")
if(NOT DEFINED KX_WITH_ATRAC9 OR KX_WITH_ATRAC9)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32)
    kx_avcodec_targets(${KX_FFMPEG_PREFIX} ${KX_ATRAC9_SYSTEM_AVCODEC} GLOBAL)
  endif()
endif()
if(KX_ATRAC9_SYSTEM_AVCODEC)
  set(kx_avcodec_hint "install Debian's libavcodec-dev")
else()
  set(kx_avcodec_hint "run scripts/setup_ffmpeg.sh (scripts/setup_windows.sh for Windows)")
endif()
if(NOT DEFINED KX_WITH_ATRAC9)
  option(KX_WITH_ATRAC9 "Build kxport::atrac9 (needs libavcodec) and export its entry points from soundwake_probe"
         ${KX_AVCODEC_FOUND})
  if(NOT KX_AVCODEC_FOUND)
    message(STATUS "ATRAC9 left out (${KX_AVCODEC_WHY}); ${kx_avcodec_hint}, then configure with -DKX_WITH_ATRAC9=ON")
  endif()
elseif(KX_WITH_ATRAC9 AND NOT KX_AVCODEC_FOUND)
  message(FATAL_ERROR "KX_WITH_ATRAC9 is on but libavcodec is missing (${KX_AVCODEC_WHY}): ${kx_avcodec_hint}, "
                      "or configure with -DKX_WITH_ATRAC9=OFF")
endif()
if(KX_WITH_ATRAC9 AND KX_ATRAC9_SYSTEM_AVCODEC)
  message(STATUS "ATRAC9 decodes with the system's libavcodec: its licence (avcodec_license()) binds the programs")
endif()
