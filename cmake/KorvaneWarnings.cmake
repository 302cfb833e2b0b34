# Warnings are set per target so third-party code (TA-Lib) keeps its own flags.
function(korvane_enable_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KORVANE_WERROR}>:/WX>)
  else()
    # Clang's -Wconversion also takes in -Wsign-conversion, which GCC's leaves out; the set is GCC's
    # on both, so `for (const unsigned char c : text)` stays the plain idiom it is.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
                           $<$<CXX_COMPILER_ID:Clang,AppleClang>:-Wno-sign-conversion>
                           $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
  endif()
endfunction()
