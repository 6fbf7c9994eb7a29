# The MSI for managed computers: zanfiroWebLauncher.wxs built with Debian's
# wixl by msi.sh (the one MSI command, `make release`'s too) into the build
# folder as zanfiroWebLauncher-<version>.msi, by the target windows_msi; and
# the DLL of its custom actions (msi_actions.cpp), which the MSI carries.
# Not part of `all`: the cross build does not need msitools.
set(ZWL_MSI_DIR "${CMAKE_CURRENT_LIST_DIR}")
file(READ "${ZWL_MSI_DIR}/installer-settings.txt" zwl_installer_settings)

# A value of installer-settings.txt, fit for a C string literal.
function(zwl_installer_setting name out)
  if(NOT zwl_installer_settings MATCHES "(^|\n)${name}=([^\n]*)")
    message(FATAL_ERROR "installer-settings.txt has no ${name}=")
  endif()
  string(REPLACE "\\" "\\\\" value "${CMAKE_MATCH_2}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(name PRODUCT_NAME MACHINE_FOLDER START_KEYS_FILE ALLOWED_ORIGINS_FILE MACHINE_FOLDER_SDDL MSI_FILES_KEY)
  zwl_installer_setting(${name} ZWL_MSI_${name})
endforeach()
configure_file("${ZWL_MSI_DIR}/msi_settings.h.in" "${CMAKE_BINARY_DIR}/generated/msi/msi_settings.h" @ONLY)

# Loaded by msiexec, which has its own way with failures: no exceptions, and
# everything linked in, as the program is. Stripped: it carries no build
# folder, and nobody debugs it from the package.
add_library(zwl_msi_actions SHARED "${ZWL_MSI_DIR}/msi_actions.cpp")
set_target_properties(zwl_msi_actions PROPERTIES PREFIX "" OUTPUT_NAME "zanfiroWebLauncher-msi-actions")
target_include_directories(zwl_msi_actions PRIVATE "${CMAKE_BINARY_DIR}/generated/msi")
target_compile_options(zwl_msi_actions PRIVATE -Wall -Wextra -fno-exceptions)
target_link_options(zwl_msi_actions PRIVATE -static -static-libgcc -static-libstdc++ -s)
target_link_libraries(zwl_msi_actions PRIVATE msi advapi32 shell32 ole32 uuid)

find_program(ZWL_WIXL wixl)
find_program(ZWL_MSIBUILD msibuild)
find_program(ZWL_MSIINFO msiinfo)
find_program(ZWL_FAKETIME faketime)
set(ZWL_MSI "${CMAKE_BINARY_DIR}/zanfiroWebLauncher-${PROJECT_VERSION}.msi")
# The owner's files for every machine (ZWL_START_KEYS and
# ZWL_ALLOWED_ORIGINS, checked in install.cmake), when given, go in.
if(ZWL_WIXL AND ZWL_MSIBUILD AND ZWL_MSIINFO AND ZWL_FAKETIME)
  add_custom_command(OUTPUT "${ZWL_MSI}"
    COMMAND ${CMAKE_COMMAND} -E env "WIXL=${ZWL_WIXL}" "MSIBUILD=${ZWL_MSIBUILD}" "MSIINFO=${ZWL_MSIINFO}"
            "START_KEYS=${ZWL_START_KEYS}" "ALLOWED_ORIGINS=${ZWL_ALLOWED_ORIGINS}"
            "${ZWL_MSI_DIR}/msi.sh" "${PROJECT_VERSION}" "$<TARGET_FILE:zanfiroWebLauncher>"
            "$<TARGET_FILE:zwl_msi_actions>" "${ZWL_MSI}"
    DEPENDS zanfiroWebLauncher zwl_msi_actions "${ZWL_MSI_DIR}/zanfiroWebLauncher.wxs" "${ZWL_MSI_DIR}/msi.sh"
            "${ZWL_MSI_DIR}/installer-settings.txt" ${ZWL_START_KEYS} ${ZWL_ALLOWED_ORIGINS}
    VERBATIM)
  add_custom_target(windows_msi DEPENDS "${ZWL_MSI}")
else()
  add_custom_target(windows_msi
    COMMAND ${CMAKE_COMMAND} -E echo "wixl, msibuild, msiinfo or faketime not found: install Debian's wixl, msitools and faketime (tools/install-deps.sh --windows-msi)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
