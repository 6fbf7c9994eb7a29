# The Windows installer (NSIS), built by the target windows_installer into
# the build folder as zanfiroWebLauncher-<version>-setup.exe. Not part of
# `all`: the cross build does not need NSIS.
find_program(ZWL_MAKENSIS makensis)
set(ZWL_INSTALLER "${CMAKE_BINARY_DIR}/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe")
set(ZWL_INSTALLER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/zanfiroWebLauncher.nsi")
# The owner's key file (ZWL_START_KEYS, checked in install.cmake) goes in as
# the machine's start-keys.pem.
set(ZWL_INSTALLER_KEYS)
if(ZWL_START_KEYS)
  set(ZWL_INSTALLER_KEYS "-DSTART_KEYS=${ZWL_START_KEYS}")
endif()
if(ZWL_MAKENSIS)
  add_custom_command(OUTPUT "${ZWL_INSTALLER}"
    COMMAND "${ZWL_MAKENSIS}" -V2 -WX "-DVERSION=${PROJECT_VERSION}" ${ZWL_INSTALLER_KEYS}
            "-DPROGRAM=$<TARGET_FILE:zanfiroWebLauncher>" "-DOUTFILE=${ZWL_INSTALLER}" "${ZWL_INSTALLER_SCRIPT}"
    DEPENDS zanfiroWebLauncher "${ZWL_INSTALLER_SCRIPT}" ${ZWL_START_KEYS}
    VERBATIM)
  add_custom_target(windows_installer DEPENDS "${ZWL_INSTALLER}")
else()
  add_custom_target(windows_installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install Debian's nsis (tools/install-deps.sh --windows-installer)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
