# Warnings as errors apply to our own targets only (system headers come in as -isystem).
function(dorvane_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-gnu-zero-variadic-macro-arguments)
endfunction()
