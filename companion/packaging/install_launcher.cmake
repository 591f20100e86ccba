# Run by `cmake --install`: writes the launcher with the program's path under the prefix given
# when installing (--prefix, else the configured one) and installs it, DESTDIR honoured.
#
# Given: VC_LAUNCHER_TEMPLATE (the .desktop.in file), VC_LAUNCHER_STAGING (a folder of the build
# tree), VC_LAUNCHER_BINDIR and VC_LAUNCHER_DATADIR (GNUInstallDirs' folders, relative to the
# prefix or absolute).

function(vc_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The program as the Exec key's first word: in double quotes when it holds a reserved
# character, with ", `, $ and \ escaped inside them, a literal % written %%; then the string
# escapes of a desktop file's value, so each backslash is written twice.
function(vc_exec_program out path)
  string(REPLACE "%" "%%" word "${path}")
  string(REGEX MATCH "[ \t\n\"'\\><~|&;$*?#()`]" reserved "${path}")
  if(NOT reserved STREQUAL "" OR path STREQUAL "")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" word "${word}")
    set(word "\"${word}\"")
  endif()
  string(REPLACE "\\" "\\\\" word "${word}")
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

vc_under_prefix(bindir "${VC_LAUNCHER_BINDIR}")
vc_under_prefix(datadir "${VC_LAUNCHER_DATADIR}")
vc_exec_program(VC_EXEC_PROGRAM "${bindir}/velmora-companion")
configure_file("${VC_LAUNCHER_TEMPLATE}" "${VC_LAUNCHER_STAGING}/velmora-companion.desktop" @ONLY)
file(INSTALL "${VC_LAUNCHER_STAGING}/velmora-companion.desktop" DESTINATION "${datadir}/applications")
