# The Windows installer (NSIS), built by the target windows_installer into
# the build folder as zanfiroWebLauncher-<version>-setup.exe. Not part of
# `all`: the cross build does not need NSIS. makensis.sh is the one
# makensis command, `make release`'s too.
find_program(ZWL_MAKENSIS makensis)
set(ZWL_INSTALLER "${CMAKE_BINARY_DIR}/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe")
set(ZWL_INSTALLER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/zanfiroWebLauncher.nsi")
# The owner's files (ZWL_START_KEYS and ZWL_ALLOWED_ORIGINS, checked in
# install.cmake), when given, go in as the machine's start-keys.pem and
# allowed-origins.txt.
if(ZWL_MAKENSIS)
  add_custom_command(OUTPUT "${ZWL_INSTALLER}"
    COMMAND ${CMAKE_COMMAND} -E env "MAKENSIS=${ZWL_MAKENSIS}" "START_KEYS=${ZWL_START_KEYS}"
            "ALLOWED_ORIGINS=${ZWL_ALLOWED_ORIGINS}"
            "${CMAKE_CURRENT_LIST_DIR}/makensis.sh" "${PROJECT_VERSION}"
            "$<TARGET_FILE:zanfiroWebLauncher>" "${ZWL_INSTALLER}"
    DEPENDS zanfiroWebLauncher "${ZWL_INSTALLER_SCRIPT}" "${CMAKE_CURRENT_LIST_DIR}/makensis.sh"
            "${CMAKE_CURRENT_LIST_DIR}/installer-settings.txt" ${ZWL_START_KEYS} ${ZWL_ALLOWED_ORIGINS}
    VERBATIM)
  add_custom_target(windows_installer DEPENDS "${ZWL_INSTALLER}")
else()
  add_custom_target(windows_installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install Debian's nsis (tools/install-deps.sh --windows-installer)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
