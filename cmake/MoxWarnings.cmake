# Warning flags are applied per target and PRIVATE, so clients that link the
# libraries never inherit them.
function(mox_set_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(MOX_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  # GCC 12 reports -Wrestrict for plain std::string concatenation at -O2 and
  # above (GCC bug 105329), a false positive.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
