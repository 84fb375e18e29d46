# Install step: gives the installed program CAP_NET_ADMIN as a file
# capability (MOVELINTH_INSTALLED_EXE is set by the step before).  Never
# fails the install: without root, setcap or extended attributes it says how
# to do it by hand.
set(exe "${MOVELINTH_INSTALLED_EXE}")
find_program(MOVELINTH_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
set(result "not run")
set(why "")
if(MOVELINTH_SETCAP)
  execute_process(COMMAND "${MOVELINTH_SETCAP}" cap_net_admin+ep "${exe}"
                  RESULT_VARIABLE result ERROR_VARIABLE why OUTPUT_QUIET)
else()
  set(why "setcap not found (package libcap2-bin)")
endif()
if(result EQUAL 0)
  message(STATUS "Capability cap_net_admin+ep set on ${exe}")
else()
  string(STRIP "${why}" why)
  message(STATUS "Capability not set on ${exe}: ${why}")
  message(STATUS "To guard without root, run: "
                 "setcap cap_net_admin+ep '${exe}' (as root)")
endif()
