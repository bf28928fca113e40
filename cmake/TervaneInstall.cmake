# Where `cmake --install` puts the programs. The setup assistant loads the device library and
# reads the insert files from its own folder, so the programs, libQvLEDUtil.so and the insert
# files share one folder, TERVANE_INSTALL_PROGRAMDIR. On Linux that is a private folder,
# PREFIX/lib/tervane, and PREFIX/bin holds a relative symlink to each program (the programs find
# their folder through the real path of /proc/self/exe, so a link finds it too). On Windows
# everything lies in bin, beside the programs, as a DLL must.
if(WIN32)
  set(tervane_default_programdir ${CMAKE_INSTALL_BINDIR})
else()
  set(tervane_default_programdir lib/tervane)
endif()
set(TERVANE_INSTALL_PROGRAMDIR ${tervane_default_programdir}
    CACHE STRING "Folder of the installed programs, the device library and the insert files \
(relative to the install prefix, or absolute); links in CMAKE_INSTALL_BINDIR when it differs")

# tervane_install_programs(TARGET...): installs executables into the program folder and, when
# that is not the bin folder, a symlink to each in bin.
function(tervane_install_programs)
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${TERVANE_INSTALL_PROGRAMDIR})
  if(TERVANE_INSTALL_PROGRAMDIR STREQUAL CMAKE_INSTALL_BINDIR)
    return()
  endif()
  foreach(program IN LISTS ARGN)
    # Resolved at install time, so that `cmake --install --prefix` and DESTDIR are honoured; the
    # link is relative between the two folders as they are under the prefix (not DESTDIR).
    install(CODE "
      set(bindir \"${CMAKE_INSTALL_BINDIR}\")
      set(programdir \"${TERVANE_INSTALL_PROGRAMDIR}\")
      foreach(dir bindir programdir)
        if(NOT IS_ABSOLUTE \"\${\${dir}}\")
          set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
        endif()
      endforeach()
      file(RELATIVE_PATH target \"\${bindir}\" \"\${programdir}/$<TARGET_FILE_NAME:${program}>\")
      set(link \"\$ENV{DESTDIR}\${bindir}/$<TARGET_FILE_NAME:${program}>\")
      message(STATUS \"Installing: \${link} -> \${target}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${bindir}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
  endforeach()
endfunction()
