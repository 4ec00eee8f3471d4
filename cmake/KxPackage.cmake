# Install rules and the kxport CMake package:
#   find_package(kxport 0.2 CONFIG REQUIRED)
#   target_link_libraries(game PRIVATE kxport::sound)
include(CMakePackageConfigHelpers)

set(KX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kxport)
get_property(kx_libraries GLOBAL PROPERTY KX_INSTALLED_LIBRARIES)

install(TARGETS ${kx_libraries} EXPORT kxportTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(target IN LISTS kx_libraries)
  get_target_property(source_dir ${target} SOURCE_DIR)
  install(DIRECTORY ${source_dir}/include/kxport DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(EXPORT kxportTargets NAMESPACE kxport:: DESTINATION ${KX_PACKAGE_DIR})

# The project's FFmpeg travels with the package: the libraries beside the
# package's own (Windows: the DLLs beside the installed programs, the import
# libraries in the library folder), their licence text, configure options and
# notice in share/kxport/ffmpeg. The package's config finds them there again.
set(KX_PACKAGE_FFMPEG_DOCDIR ${CMAKE_INSTALL_DATADIR}/kxport/ffmpeg)
if(KX_FFMPEG_SHIPPED)
  kx_avcodec_runtime_files(kx_ffmpeg_runtime)
  if(WIN32)
    install(FILES ${kx_ffmpeg_runtime} DESTINATION ${CMAKE_INSTALL_BINDIR})
    foreach(library kxport::avcodec kxport::avutil)
      get_target_property(implib ${library} IMPORTED_IMPLIB)
      install(FILES ${implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endforeach()
  else()
    foreach(library kxport::avcodec kxport::avutil)
      get_target_property(link_name ${library} IMPORTED_LOCATION)
      list(APPEND kx_ffmpeg_runtime ${link_name})
    endforeach()
    install(FILES ${kx_ffmpeg_runtime} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  get_property(kx_ffmpeg_documents GLOBAL PROPERTY KXPORT_RUNTIME_DOCUMENTS)
  install(FILES ${kx_ffmpeg_documents} DESTINATION ${KX_PACKAGE_FFMPEG_DOCDIR})
  if(EXISTS ${KX_FFMPEG_OPTIONS_FILE})
    install(FILES ${KX_FFMPEG_OPTIONS_FILE} DESTINATION ${KX_PACKAGE_FFMPEG_DOCDIR}
            RENAME ffmpeg-configure-options.txt)
  endif()
endif()

# The installed programs find the package's libraries wherever the prefix is
# moved: a run path relative to their own folder.
file(RELATIVE_PATH kx_bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
get_property(kx_programs GLOBAL PROPERTY KX_INSTALLED_PROGRAMS)
if(kx_programs AND NOT WIN32 AND NOT APPLE)
  set_target_properties(${kx_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${kx_bin_to_lib}")
endif()

# What the package's config must find again for its targets' dependencies.
set(KX_PACKAGE_HAS_SOUND ${KX_BUILD_SOUND})
set(KX_PACKAGE_HAS_ATRAC9 ${KX_WITH_ATRAC9})
set(KX_PACKAGE_SYSTEM_AVCODEC ${KX_ATRAC9_SYSTEM_AVCODEC})
set(KX_PACKAGE_SHIPS_FFMPEG ${KX_FFMPEG_SHIPPED})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kxportConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/kxportConfig.cmake
                              INSTALL_DESTINATION ${KX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kxportConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kxportConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kxportConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/KxAvcodec.cmake ${CMAKE_CURRENT_LIST_DIR}/KxRuntime.cmake
        DESTINATION ${KX_PACKAGE_DIR})
