# The tests' precompiled headers and ccache: without these sloppiness words
# ccache hashes the PCH's time stamps and mtimes and never hits (clang leaves
# the time stamp out with -fno-pch-timestamp, set on the test targets).
foreach(_lang C CXX)
  if(CMAKE_${_lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_${_lang}_COMPILER_LAUNCHER env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_${_lang}_COMPILER_LAUNCHER})
  endif()
endforeach()
