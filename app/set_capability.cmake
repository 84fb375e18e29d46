# Install step: gives the installed helper movelinth-neigh CAP_NET_ADMIN as
# a file capability, for the members of the group netdev alone
# (MOVELINTH_INSTALLED_HELPER and MOVELINTH_INSTALLED_EXE are set by the step
# before).  The window program keeps no capability: it refuses to run with
# one.
#
# The capability goes only on a helper that no user can change or swap:
# root:netdev 0750, in folders that belong to root and that neither group
# nor others can write, up to /.  A file its user owns can be rewritten
# through a shared mapping without the kernel dropping its capability, and
# a folder others can write lets them put another file in its place; a
# helper without the group's limit runs for every local user.  Wherever one
# of these does not hold (an install without root, into a prefix of a
# user's or under /tmp, a machine without the group netdev, a DESTDIR being
# staged for a package, whose own step decides) the step takes any
# capability an earlier install left off the helper, sets none, and says
# why and what would.  Where it does give it, the members' settings file
# cfg.ini beside the program is made theirs to change.  Never fails the
# install.
include("${CMAKE_CURRENT_LIST_DIR}/root_only.cmake")
set(helper "${MOVELINTH_INSTALLED_HELPER}")
set(exe "${MOVELINTH_INSTALLED_EXE}")
set(destdir "$ENV{DESTDIR}")
find_program(MOVELINTH_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
find_program(MOVELINTH_GETENT getent NO_CACHE)

# What an earlier install may have left: a capability on the program (older
# versions put it there), or on a helper that cmake finds up to date and so
# does not write again.
if(MOVELINTH_SETCAP)
  foreach(file "${exe}" "${helper}")
    execute_process(COMMAND "${MOVELINTH_SETCAP}" -r "${file}"
                    RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
  endforeach()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(why "")
set(how "")
if(NOT uid STREQUAL "0")
  set(why "only root may give it")
  set(how "install again as root into a prefix that belongs to root "
          "(the default, /usr/local)")
elseif(NOT destdir STREQUAL "")
  set(why "staged into DESTDIR; the package's own install step decides")
elseif(NOT MOVELINTH_SETCAP)
  set(why "setcap not found")
  set(how "install the package libcap2-bin and install again")
endif()

if(why STREQUAL "")
  set(group_result 1)
  if(MOVELINTH_GETENT)
    execute_process(COMMAND "${MOVELINTH_GETENT}" group netdev
                    RESULT_VARIABLE group_result OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT group_result EQUAL 0)
    set(why "there is no group netdev to limit it to")
    set(how "create the group (groupadd --system netdev), add the users "
            "who may guard, and install again")
  else()
    execute_process(COMMAND chown root:netdev "${helper}"
                    RESULT_VARIABLE chown_result OUTPUT_QUIET ERROR_QUIET)
    if(chown_result EQUAL 0)
      file(CHMOD "${helper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE)
    endif()
    # As the file is now, whatever the steps above managed.
    execute_process(COMMAND stat -c "%U:%G %a" "${helper}"
                    OUTPUT_VARIABLE owner_mode OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(NOT owner_mode STREQUAL "root:netdev 750")
      set(why "the helper is '${owner_mode}', not root:netdev 0750")
    else()
      movelinth_root_only("${helper}" why)
      if(NOT why STREQUAL "")
        set(how "install into a prefix whose folders belong to root and "
                "are writable by root alone (the default, /usr/local)")
      endif()
    endif()
  endif()
endif()

# After chown, which drops any file capability.
if(why STREQUAL "")
  execute_process(COMMAND "${MOVELINTH_SETCAP}" cap_net_admin+ep "${helper}"
                  RESULT_VARIABLE result ERROR_VARIABLE setcap_error
                  OUTPUT_QUIET)
  if(result EQUAL 0)
    message(STATUS "Helper ${helper}: root:netdev 0750, "
                   "capability cap_net_admin+ep set")
    # The members keep their settings beside the program, which they
    # cannot write to: the program changes cfg.ini in place, as the
    # package has it, root:netdev 0660.
    get_filename_component(dir "${helper}" DIRECTORY)
    set(ini "${dir}/cfg.ini")
    if(NOT EXISTS "${ini}" AND NOT IS_SYMLINK "${ini}")
      file(TOUCH "${ini}")
    endif()
    if(NOT IS_SYMLINK "${ini}" AND NOT IS_DIRECTORY "${ini}")
      execute_process(COMMAND chown root:netdev "${ini}"
                      RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
      file(CHMOD "${ini}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
           GROUP_WRITE)
      message(STATUS "Settings ${ini}: root:netdev 0660")
    endif()
  else()
    string(STRIP "${setcap_error}" why)
    set(how "install onto a file system with extended attributes")
  endif()
endif()
if(NOT why STREQUAL "")
  string(JOIN "" how ${how})
  message(STATUS "Capability not set on ${helper}: ${why}; the program "
                 "guards only when root starts it")
  if(NOT how STREQUAL "")
    message(STATUS "To let the members of netdev guard: ${how}")
  endif()
endif()
