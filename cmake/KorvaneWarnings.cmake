# Warnings are set per target so third-party code (TA-Lib) keeps its own flags.
function(korvane_enable_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KORVANE_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
                           $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
  endif()
endfunction()
