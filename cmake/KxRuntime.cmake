# What a program that uses kxport::atrac9 carries at run time besides itself:
# the project's LGPL FFmpeg libraries (kxport::avcodec, kxport::avutil), their
# licence text and a notice naming them, their source and how they were built.
# Included by the build (for games that add this tree) and by the installed
# package's config; KxAvcodec.cmake comes first.
include_guard(GLOBAL)

# kx_ffmpeg_documents(<licence> <notice>): records the licence text and the
# notice that kxport_install_runtime installs. A missing licence file is left
# out, with one warning from the caller that knows why.
function(kx_ffmpeg_documents licence notice)
  set(documents "")
  foreach(file IN ITEMS ${licence} ${notice})
    if(EXISTS ${file})
      list(APPEND documents ${file})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KXPORT_RUNTIME_DOCUMENTS ${documents})
endfunction()

# kxport_install_runtime(<target> DESTINATION <dir>): call after the game's own
# install(TARGETS <target> ...), with <dir> the folder the game's executable is
# installed in. Installs there what the game loads at run time and must ship
# with: on Windows the DLLs of $<TARGET_RUNTIME_DLLS:<target>> (the FFmpeg DLLs,
# and SDL's when it is a DLL); elsewhere the FFmpeg libraries under their
# versioned names, and the installed <target> gets the run path $ORIGIN, so it
# loads them, not another libavcodec of the system, wherever the folder is
# moved. Also installs FFmpeg's licence text (COPYING.LGPLv2.1) and the notice
# (FFMPEG-NOTICE.txt). Installs no FFmpeg file when the package decodes with the
# system's libavcodec or has no ATRAC9.
function(kxport_install_runtime target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kxport_install_runtime: no target named '${target}'")
  endif()
  if(NOT arg_DESTINATION)
    message(FATAL_ERROR "kxport_install_runtime(${target}): DESTINATION <dir> is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kxport_install_runtime(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(WIN32)
    install(FILES $<TARGET_RUNTIME_DLLS:${target}> DESTINATION ${arg_DESTINATION})
  else()
    kx_avcodec_runtime_files(libraries)
    if(libraries)
      install(FILES ${libraries} DESTINATION ${arg_DESTINATION})
      set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
  get_property(documents GLOBAL PROPERTY KXPORT_RUNTIME_DOCUMENTS)
  if(documents)
    install(FILES ${documents} DESTINATION ${arg_DESTINATION})
  endif()
endfunction()
