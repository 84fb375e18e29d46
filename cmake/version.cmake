# The one version number, project(VERSION ...), handed to everything that
# shows it: the Windows version resource (through movelinth_version.h), the
# Windows installer and the Debian package (through version.txt, which the
# scripts that build them read).
set(MOVELINTH_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
file(MAKE_DIRECTORY ${MOVELINTH_VERSION_DIR})
file(CONFIGURE OUTPUT ${MOVELINTH_VERSION_DIR}/movelinth_version.h CONTENT
"#define MOVELINTH_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define MOVELINTH_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define MOVELINTH_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define MOVELINTH_VERSION_TEXT \"${PROJECT_VERSION}\"
")
file(CONFIGURE OUTPUT ${MOVELINTH_VERSION_DIR}/version.txt
     CONTENT "${PROJECT_VERSION}\n")
