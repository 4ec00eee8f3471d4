# kx_avcodec_targets(<prefix> <use-system> [GLOBAL] [LIBDIR <dir>] [BINDIR <dir>]):
# defines kxport::avcodec and kxport::avutil, the FFmpeg libraries that
# kxport::atrac9 links, and sets KX_AVCODEC_FOUND and KX_AVCODEC_WHY (what is
# missing) in the caller's scope.
#   <use-system> off: the project's own build (scripts/setup_ffmpeg.sh) in
#     <prefix>: shared libraries, LGPL 2.1 or later, in <prefix>/<LIBDIR>
#     (default lib); on Windows the import libraries there and avcodec-*.dll and
#     avutil-*.dll in <prefix>/<BINDIR> (default bin), which programs load from
#     beside themselves (the targets' $<TARGET_RUNTIME_DLLS>). The headers in
#     <prefix>/include are used when present (an installed kxport package
#     carries the libraries only).
#   <use-system> on: whatever pkg-config finds (Debian's build is GPL).
# Used by the build and again by the installed package's config.
function(kx_avcodec_targets prefix use_system)
  cmake_parse_arguments(PARSE_ARGV 2 arg "GLOBAL" "LIBDIR;BINDIR" "")
  set(scope "")
  if(arg_GLOBAL)
    set(scope GLOBAL)
  endif()
  if(NOT arg_LIBDIR)
    set(arg_LIBDIR lib)
  endif()
  if(NOT arg_BINDIR)
    set(arg_BINDIR bin)
  endif()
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
      set(implib ${prefix}/${arg_LIBDIR}/lib${name}.dll.a)
      file(GLOB dll ${prefix}/${arg_BINDIR}/${name}-*.dll)
      list(LENGTH dll dll_count)
      if(NOT EXISTS ${implib} OR NOT dll_count EQUAL 1)
        list(APPEND missing ${implib} "${prefix}/${arg_BINDIR}/${name}-*.dll")
        continue()
      endif()
      add_library(kxport::${name} SHARED IMPORTED ${scope})
      set_target_properties(kxport::${name} PROPERTIES IMPORTED_IMPLIB ${implib} IMPORTED_LOCATION ${dll})
    else()
      set(library ${prefix}/${arg_LIBDIR}/lib${name}.so)
      if(NOT EXISTS ${library})
        list(APPEND missing ${library})
        continue()
      endif()
      add_library(kxport::${name} SHARED IMPORTED ${scope})
      set_target_properties(kxport::${name} PROPERTIES IMPORTED_LOCATION ${library})
    endif()
    if(EXISTS ${prefix}/include/lib${name})
      set_target_properties(kxport::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
    endif()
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

# kx_avcodec_runtime_files(<out-var>): the files of kxport::avcodec and
# kxport::avutil that a program loads at run time, as they must lie beside it or
# in its run path: on Windows the two DLLs; elsewhere each library's file and
# its versioned names (libavcodec.so.59 -> libavcodec.so.59.37.100), without
# the unversioned name used for linking. Empty with the system's libavcodec or
# without the targets.
function(kx_avcodec_runtime_files out)
  set(files "")
  foreach(name avcodec avutil)
    if(NOT TARGET kxport::${name})
      continue()
    endif()
    get_target_property(location kxport::${name} IMPORTED_LOCATION)
    if(NOT location)
      continue()
    endif()
    if(WIN32)
      list(APPEND files ${location})
    else()
      get_filename_component(folder ${location} DIRECTORY)
      file(GLOB versioned ${folder}/lib${name}.so.*)
      list(APPEND files ${versioned})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
