# Install step: gives the installed helper movelinth-neigh CAP_NET_ADMIN as
# a file capability and lets only the group netdev run it
# (MOVELINTH_INSTALLED_HELPER and MOVELINTH_INSTALLED_EXE are set by the step
# before).  The window program keeps root:root 0755 and no capability: it
# refuses to run with one.  Never fails the install: without root, setcap,
# the group or extended attributes it says how to do it by hand.
set(helper "${MOVELINTH_INSTALLED_HELPER}")
set(exe "${MOVELINTH_INSTALLED_EXE}")
find_program(MOVELINTH_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
find_program(MOVELINTH_GETENT getent NO_CACHE)

# The program itself: an older install may have left a capability on it.
if(MOVELINTH_SETCAP)
  execute_process(COMMAND "${MOVELINTH_SETCAP}" -r "${exe}"
                  RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
endif()

set(group_result 1)
if(MOVELINTH_GETENT)
  execute_process(COMMAND "${MOVELINTH_GETENT}" group netdev
                  RESULT_VARIABLE group_result OUTPUT_QUIET ERROR_QUIET)
endif()
set(owned 0)
if(group_result EQUAL 0)
  execute_process(COMMAND chown root:netdev "${helper}"
                  RESULT_VARIABLE chown_result OUTPUT_QUIET ERROR_QUIET)
  if(chown_result EQUAL 0)
    file(CHMOD "${helper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE)
    set(owned 1)
    message(STATUS "Helper ${helper}: root:netdev 0750")
  endif()
endif()
if(NOT owned)
  message(STATUS "Helper ${helper} not limited to the group netdev; "
                 "to let only its members guard, run (as root): "
                 "chown root:netdev '${helper}' && chmod 0750 '${helper}'")
endif()

# After chown, which drops any file capability.
set(result "not run")
set(why "")
if(MOVELINTH_SETCAP)
  execute_process(COMMAND "${MOVELINTH_SETCAP}" cap_net_admin+ep "${helper}"
                  RESULT_VARIABLE result ERROR_VARIABLE why OUTPUT_QUIET)
else()
  set(why "setcap not found (package libcap2-bin)")
endif()
if(result EQUAL 0)
  message(STATUS "Capability cap_net_admin+ep set on ${helper}")
else()
  string(STRIP "${why}" why)
  message(STATUS "Capability not set on ${helper}: ${why}")
  message(STATUS "To guard without root, run: "
                 "setcap cap_net_admin+ep '${helper}' (as root)")
endif()
