# kx_target_warnings(<target>): the project's warning set; errors when KX_WERROR is on.
function(kx_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KX_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
                         $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Wconversion-null>)
  if(KX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kx_library(<name> <export-name> <sources>...): a static library kxport_<name>
# with the alias kxport::<name>, its headers in include/kxport/<name>/, built as
# C++20 and asking C++17 of its consumers.
function(kx_library name)
  set(target kxport_${name})
  add_library(${target} STATIC ${ARGN})
  add_library(kxport::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME kxport_${name})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_17)
  kx_target_warnings(${target})
  kx_exact_float(${target})
  set_property(GLOBAL APPEND PROPERTY KX_INSTALLED_LIBRARIES ${target})
endfunction()
