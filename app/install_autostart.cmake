# Install step: the autostart entry for every user,
# /etc/xdg/autostart/Movelinth.desktop, root's with mode 0644.  Every desktop
# session starts what it names, administrators' included, so it is written
# only by root and only for an installed executable that root alone can
# change: the file and every folder above it root's and writable by neither
# group nor others.  Otherwise it says why and leaves any entry as it is.
# Into a DESTDIR (a package being staged) it is written as the final path
# will be, which the package's owner and modes then decide.  Never fails the
# install.
include("${CMAKE_CURRENT_LIST_DIR}/root_only.cmake")
set(exe "${MOVELINTH_INSTALLED_EXE}")
set(destdir "$ENV{DESTDIR}")
set(entry "${destdir}/etc/xdg/autostart/Movelinth.desktop")
string(LENGTH "${destdir}" destdir_length)
string(SUBSTRING "${exe}" ${destdir_length} -1 final_exe)

execute_process(COMMAND id -u OUTPUT_VARIABLE uid
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(why "")
if(NOT uid STREQUAL "0")
  set(why "only root writes it")
elseif(destdir STREQUAL "")
  movelinth_root_only("${exe}" why)
endif()

if(why STREQUAL "")
  get_filename_component(dir "${entry}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  # Inside the Exec key's quotes: \ " ` $ escaped, % doubled; then the
  # string value's own escape of the backslash.
  string(REPLACE "\\" "\\\\" quoted "${final_exe}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  file(WRITE "${entry}.tmp"
       "[Desktop Entry]\nType=Application\nName=Movelinth\nExec=\"${quoted}\"\n")
  file(CHMOD "${entry}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
       WORLD_READ)
  file(RENAME "${entry}.tmp" "${entry}")
  message(STATUS "Autostart entry ${entry} names ${final_exe}")
else()
  message(STATUS "Autostart entry not written: ${why}")
endif()
