# KX_WITH_ATRAC9: the five ATRAC9 entry points, decoding through libavcodec.
# On by default on Linux when pkg-config finds libavcodec, off elsewhere.
if(NOT DEFINED KX_WITH_ATRAC9)
  set(kx_atrac9_default OFF)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(KX_PROBE_AVCODEC QUIET libavcodec libavutil)
      if(KX_PROBE_AVCODEC_FOUND)
        set(kx_atrac9_default ON)
      endif()
    endif()
  endif()
  option(KX_WITH_ATRAC9 "Build kxport::atrac9 (needs libavcodec) and export its entry points from soundwake_probe"
         ${kx_atrac9_default})
endif()
