# kx_exact_float(<target>): results of the target are defined by single-precision
# operations rounded one at a time (the HEVAG prediction bit for bit, the pose
# sampler's stated order of sums), so the compiler must not fuse a multiply and
# an add. MSVC does not contract under its default /fp:precise.
function(kx_exact_float target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffp-contract=off)
  endif()
endfunction()
