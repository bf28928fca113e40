# The version, X.Y.Z, into TERVANE_VERSION: TERVANE_VERSION from the environment when it is set
# and not empty (a release, or an older version for an upgrade test, from the same tree), else
# the file TERVANE_VERSION_FILE (by default VERSION at the top of the tree). Read at every
# configure and never cached, so a configure without the variable goes back to the file. A value
# that is not three numbers without leading zeros, each within the 16 bits a Windows VERSIONINFO
# field holds, stops the configure.
#
# As a script (cmake [-DTERVANE_VERSION_FILE=FILE] -P version/version.cmake) it prints
# "version: X.Y.Z", for tests.
if(NOT TERVANE_VERSION_FILE)
  get_filename_component(TERVANE_VERSION_FILE ${CMAKE_CURRENT_LIST_DIR}/../VERSION ABSOLUTE)
endif()
if(NOT "$ENV{TERVANE_VERSION}" STREQUAL "")
  set(TERVANE_VERSION "$ENV{TERVANE_VERSION}")
  set(tervane_version_origin "TERVANE_VERSION in the environment")
else()
  file(READ ${TERVANE_VERSION_FILE} TERVANE_VERSION)
  string(STRIP "${TERVANE_VERSION}" TERVANE_VERSION)
  set(tervane_version_origin "the file ${TERVANE_VERSION_FILE}")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    # An edited file configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TERVANE_VERSION_FILE})
  endif()
endif()
if(NOT TERVANE_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"
   OR CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_2 GREATER 65535 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "The version '${TERVANE_VERSION}' from ${tervane_version_origin} is not "
                      "X.Y.Z (three numbers from 0 to 65535 without leading zeros, such as 1.2.0)")
endif()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  message(STATUS "version: ${TERVANE_VERSION}")
endif()
