# Renders each manual page as man does, with its warnings on; any warning
# or a missing section fails.
set(sections NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "DEVICE PERMISSIONS")
set(ENV{MANWIDTH} 80)
foreach(page quorvane quorvane-menu quorvane-device)
  set(source ${SOURCE}/man/${page}.1)
  execute_process(COMMAND man --warnings -l ${source}
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page}.1: status ${status}, warnings:\n${warnings}")
  endif()
  foreach(section IN LISTS sections)
    if(NOT text MATCHES "\n${section}\n")
      message(FATAL_ERROR "${page}.1 has no section ${section}:\n${text}")
    endif()
  endforeach()
endforeach()
