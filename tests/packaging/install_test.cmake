# Installs the build under a fresh prefix, as `make install PREFIX=...`
# does, and checks the programs (they run), the three manual pages, the
# completion for each program and the JSON documents' schemas.
string(RANDOM LENGTH 8 tag)
# Quoted: an unset TMPDIR leaves the variable empty rather than undefined,
# which would make the prefix a folder at the root of the file system.
set(prefix "$ENV{TMPDIR}")
if(prefix STREQUAL "")
  set(prefix /tmp)
endif()
set(prefix ${prefix}/quorvane-install-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed (${status}):\n${errors}")
endif()

set(failures "")
foreach(program quorvane quorvane-menu quorvane-device)
  execute_process(COMMAND ${prefix}/bin/${program} --version
    RESULT_VARIABLE status OUTPUT_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} ")
    string(APPEND failures "bin/${program} --version: status ${status}, \"${version}\"\n")
  endif()
endforeach()
foreach(page quorvane quorvane-menu quorvane-device)
  if(NOT EXISTS ${prefix}/share/man/man1/${page}.1.gz)
    string(APPEND failures "share/man/man1/${page}.1.gz not installed\n")
  endif()
  if(NOT EXISTS ${prefix}/share/bash-completion/completions/${page})
    string(APPEND failures "share/bash-completion/completions/${page} not installed\n")
  endif()
endforeach()
foreach(kind catalog error extract inspect list merge)
  if(NOT EXISTS ${prefix}/share/quorvane/schema/${kind}.json)
    string(APPEND failures "share/quorvane/schema/${kind}.json not installed\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
