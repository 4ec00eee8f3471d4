# kx_avcodec_targets(<prefix> <use-system> [GLOBAL]): defines kxport::avcodec
# and kxport::avutil, the FFmpeg libraries that kxport::atrac9 links, and sets
# KX_AVCODEC_FOUND and KX_AVCODEC_WHY (what is missing) in the caller's scope.
#   <use-system> off: the project's own build (scripts/setup_ffmpeg.sh) in
#     <prefix>: shared libraries, LGPL 2.1 or later. On Windows the programs
#     load avcodec-*.dll and avutil-*.dll (found in <prefix>/bin; the targets'
#     $<TARGET_RUNTIME_DLLS>) from beside themselves.
#   <use-system> on: whatever pkg-config finds (Debian's build is GPL).
# Used by the build and again by the installed package's config.
function(kx_avcodec_targets prefix use_system)
  set(scope ${ARGN})
  set(KX_AVCODEC_FOUND TRUE PARENT_SCOPE)
  set(KX_AVCODEC_WHY "" PARENT_SCOPE)
  if(TARGET kxport::avcodec)
    return()
  endif()

  if(use_system)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(KX_SYSTEM_AVCODEC QUIET IMPORTED_TARGET ${scope} libavcodec libavutil)
    endif()
    if(NOT KX_SYSTEM_AVCODEC_FOUND)
      set(KX_AVCODEC_FOUND FALSE PARENT_SCOPE)
      set(KX_AVCODEC_WHY "pkg-config finds no libavcodec and libavutil" PARENT_SCOPE)
      return()
    endif()
    # Both names stand for the pair pkg-config reports.
    add_library(kxport::avutil INTERFACE IMPORTED ${scope})
    add_library(kxport::avcodec INTERFACE IMPORTED ${scope})
    set_target_properties(kxport::avcodec PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::KX_SYSTEM_AVCODEC)
    return()
  endif()

  set(missing "")
  foreach(name avutil avcodec)
    if(WIN32)
      set(implib ${prefix}/lib/lib${name}.dll.a)
      file(GLOB dll ${prefix}/bin/${name}-*.dll)
      list(LENGTH dll dll_count)
      if(NOT EXISTS ${implib} OR NOT dll_count EQUAL 1)
        list(APPEND missing ${implib} "${prefix}/bin/${name}-*.dll")
        continue()
      endif()
      add_library(kxport::${name} SHARED IMPORTED ${scope})
      set_target_properties(kxport::${name} PROPERTIES IMPORTED_IMPLIB ${implib} IMPORTED_LOCATION ${dll})
    else()
      set(library ${prefix}/lib/lib${name}.so)
      if(NOT EXISTS ${library})
        list(APPEND missing ${library})
        continue()
      endif()
      add_library(kxport::${name} SHARED IMPORTED ${scope})
      set_target_properties(kxport::${name} PROPERTIES IMPORTED_LOCATION ${library})
    endif()
    set_target_properties(kxport::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  endforeach()
  if(missing)
    set(KX_AVCODEC_FOUND FALSE PARENT_SCOPE)
    list(JOIN missing ", " missing)
    set(KX_AVCODEC_WHY "not found: ${missing}" PARENT_SCOPE)
    return()
  endif()
  # Programs list libavutil themselves as well: libavcodec's own need of it is
  # then met by the same file, never by another libavutil of the same soname.
  set_target_properties(kxport::avcodec PROPERTIES INTERFACE_LINK_LIBRARIES kxport::avutil)
endfunction()
