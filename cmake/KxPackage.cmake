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

# What the package's config must find again for its targets' dependencies.
set(KX_PACKAGE_HAS_SOUND ${KX_BUILD_SOUND})
set(KX_PACKAGE_HAS_ATRAC9 ${KX_WITH_ATRAC9})
set(KX_PACKAGE_SYSTEM_AVCODEC ${KX_ATRAC9_SYSTEM_AVCODEC})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kxportConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/kxportConfig.cmake
                              INSTALL_DESTINATION ${KX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kxportConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kxportConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kxportConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/KxAvcodec.cmake
        DESTINATION ${KX_PACKAGE_DIR})
