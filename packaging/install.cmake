# Installing on Linux: besides the binary (installed by the top file), a
# systemd user unit and an XDG autostart entry that start the launcher at
# login, and the desktop file that makes it the handler of start links
# (zanfiro-web-launcher://). All three name the installed binary, so they are
# written at install time.

# The owner's public keys for start links (START_KEYS=path in the Makefile):
# installed as the machine's start-keys.pem, here and by the Windows
# installer. Empty: none is installed, and links are refused until a key
# file is placed.
set(ZWL_START_KEYS "" CACHE FILEPATH "The owner's start-keys.pem to install (empty: none)")
include(${CMAKE_CURRENT_LIST_DIR}/start_keys.cmake)
if(ZWL_START_KEYS)
  zwl_check_start_keys("${ZWL_START_KEYS}")
endif()
# The owner's list of allowed page origins (ALLOWED_ORIGINS=path): installed
# as the machine-wide allowed-origins.txt, here, by the Windows installer and
# by the MSI. Empty: none, and each user's own list (or none) decides.
set(ZWL_ALLOWED_ORIGINS "" CACHE FILEPATH "The owner's allowed-origins.txt to install (empty: none)")
include(${CMAKE_CURRENT_LIST_DIR}/allowed_origins.cmake)
if(ZWL_ALLOWED_ORIGINS)
  zwl_check_allowed_origins("${ZWL_ALLOWED_ORIGINS}" "${CMAKE_BINARY_DIR}/packaging/check")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/installer.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/msi.cmake)
  return()
endif()

# The Debian package's build names its changelog: its version must be ours.
if(ZWL_DEBIAN_CHANGELOG)
  include(${CMAKE_CURRENT_LIST_DIR}/debian_version.cmake)
endif()

# share/systemd/user is searched by the user manager below /usr, /usr/local
# and ~/.local alike.
set(ZWL_SYSTEMD_USER_UNIT_DIR "${CMAKE_INSTALL_DATADIR}/systemd/user" CACHE STRING
    "Where the systemd user unit goes (relative: below the install prefix)")
# Empty: /etc/xdg/autostart for the prefix /usr, <prefix>/etc/xdg/autostart
# otherwise. Set it to ~/.config/autostart for a single user's install.
set(ZWL_AUTOSTART_DIR "" CACHE STRING
    "Where the XDG autostart entry goes (relative: below the install prefix)")
# The launcher reads the machine's key file from /etc/zanfiro whatever the
# prefix; a single user's install may name its own config folder instead
# (${XDG_CONFIG_HOME:-~/.config}/zanfiro).
set(ZWL_START_KEYS_DIR "/etc/zanfiro" CACHE STRING
    "Where START_KEYS is installed as start-keys.pem (relative: below the install prefix)")
# The same for the machine-wide list (a single user's install: the user's
# own config folder, where it is the user's list).
set(ZWL_ALLOWED_ORIGINS_DIR "/etc/zanfiro" CACHE STRING
    "Where ALLOWED_ORIGINS is installed as allowed-origins.txt (relative: below the install prefix)")

install(CODE "
set(ZWL_PACKAGING_SOURCE_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
set(ZWL_PACKAGING_WORK_DIR \"${CMAKE_BINARY_DIR}/packaging\")
set(ZWL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(ZWL_UNIT_DIR \"${ZWL_SYSTEMD_USER_UNIT_DIR}\")
set(ZWL_AUTOSTART_DIR \"${ZWL_AUTOSTART_DIR}\")
set(ZWL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(ZWL_START_KEYS \"${ZWL_START_KEYS}\")
set(ZWL_START_KEYS_DIR \"${ZWL_START_KEYS_DIR}\")
set(ZWL_ALLOWED_ORIGINS \"${ZWL_ALLOWED_ORIGINS}\")
set(ZWL_ALLOWED_ORIGINS_DIR \"${ZWL_ALLOWED_ORIGINS_DIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_files.cmake)

# The manual page, from its scdoc source, when scdoc is there (the Debian
# package's build needs it).
find_program(ZWL_SCDOC scdoc)
if(ZWL_SCDOC)
  set(ZWL_MAN_PAGE "${CMAKE_BINARY_DIR}/zanfiroWebLauncher.1")
  add_custom_command(OUTPUT "${ZWL_MAN_PAGE}"
    COMMAND "${ZWL_SCDOC}" < "${CMAKE_SOURCE_DIR}/docs/zanfiroWebLauncher.1.scd" > "${ZWL_MAN_PAGE}"
    DEPENDS "${CMAKE_SOURCE_DIR}/docs/zanfiroWebLauncher.1.scd"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS "${ZWL_MAN_PAGE}")
  install(FILES "${ZWL_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

if(ZWL_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # Installs into throw-away prefixes and checks what lands there; validates
  # the two files with desktop-file-validate and systemd-analyze when present.
  add_test(NAME packaging_install
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh install ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  add_test(NAME packaging_validate
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh validate ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  # START_KEYS in a build of its own (configured only): placed, a private
  # key refused, make uninstall's script.
  add_test(NAME packaging_start_keys
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh keys ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  # ALLOWED_ORIGINS and START_KEYS together: placed beside each other, and
  # every unfit file refused with its line named.
  add_test(NAME packaging_allowed_origins
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh origins ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  set_tests_properties(packaging_install packaging_validate packaging_start_keys packaging_allowed_origins PROPERTIES
    LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 120)
  # Each install from this build rewrites its install_manifest.txt.
  set_tests_properties(packaging_install packaging_validate PROPERTIES RESOURCE_LOCK install_manifest)

  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The check the package's build makes, on the checkout's changelog: it
  # fails as soon as project() and debian/changelog name different versions.
  add_test(NAME packaging_changelog
           COMMAND ${CMAKE_COMMAND} -DPROJECT_VERSION=${PROJECT_VERSION}
                   -DZWL_DEBIAN_CHANGELOG=${CMAKE_SOURCE_DIR}/debian/changelog
                   -P ${CMAKE_CURRENT_LIST_DIR}/debian_version.cmake)
  set_tests_properties(packaging_changelog PROPERTIES LABELS packaging TIMEOUT 30)
  # The check every configure makes: the client's package and lock file
  # carry project()'s version.
  add_test(NAME packaging_client_version
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_client_version.py
                   ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(packaging_client_version PROPERTIES LABELS packaging TIMEOUT 60
                       ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  add_test(NAME packaging_licence
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_licence.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(packaging_licence PROPERTIES LABELS packaging TIMEOUT 30)

  # Start links handed over by xdg-open and gio open, hostile links
  # included, to the handler that `cmake --install` registered, in a
  # session of the test's own (Xvfb, its own XDG folders, its own network
  # namespace).
  add_test(NAME packaging_url_handover
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_url_handover.py
                   ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} $<TARGET_FILE:fake_zanfiro>)
  set_tests_properties(packaging_url_handover PROPERTIES
    LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK install_manifest
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

  # The Debian package that `make package` built in ZWL_DEB_DIR (the
  # Makefile's `test` names it): lintian, installed into this machine, run,
  # purged.
  if(ZWL_DEB_DIR)
    add_test(NAME packaging_deb
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_deb.py "${ZWL_DEB_DIR}" ${PROJECT_VERSION})
    # The installed launcher runs in a network namespace of its own: no
    # port lock. While the package is installed, the machine's desktop
    # database names its handler of start links, which the start links'
    # browser tests would find (their XDG_DATA_DIRS end with /usr/share):
    # they share the lock desktop_database.
    set_tests_properties(packaging_deb PROPERTIES
      LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK desktop_database
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_needs_step(packaging_deb deb_package)
  endif()

  # The Windows installer that `make windows-installer` built beside the
  # cross-built program: installed, upgraded and uninstalled in a fresh Wine
  # prefix of its own, whose wineserver it starts. Its launcher serves on
  # port 5560.
  if(ZWL_TEST_WINDOWS_INSTALLER AND ZWL_WINDOWS_EXE)
    find_program(ZWL_WINE wine REQUIRED)
    get_filename_component(windows_dir "${ZWL_WINDOWS_EXE}" DIRECTORY)
    add_test(NAME packaging_windows_installer
             COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_installer.py
                     "${windows_dir}/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe" ${PROJECT_VERSION}
                     "${windows_dir}/wine_tool.exe"
                     "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(packaging_windows_installer PROPERTIES
      LABELS packaging TIMEOUT 600
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_port_test(packaging_windows_installer)
    zwl_needs_step(packaging_windows_installer windows_build)
    # The same for a user whose name no ANSI code page holds: Wine names the
    # profile folder, and the installer its per-user folder, after $USER.
    add_test(NAME packaging_windows_installer_unicode_user
             COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_installer.py
                     "${windows_dir}/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe" ${PROJECT_VERSION}
                     "${windows_dir}/wine_tool.exe"
                     "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(packaging_windows_installer_unicode_user PROPERTIES
      LABELS packaging TIMEOUT 600
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;USER=Zoë张伟𝄞")
    zwl_port_test(packaging_windows_installer_unicode_user)
    zwl_needs_step(packaging_windows_installer_unicode_user windows_build)

    # The MSI that `make windows-msi` built beside it: its tables, two builds
    # of msi.sh, and under Wine an install, a major upgrade over a running
    # launcher, a start link, the uninstall and the refusals (the NSIS
    # installer's installs among them). In a network namespace of its own.
    add_test(NAME packaging_windows_msi
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_msi.py
                     "${windows_dir}/zanfiroWebLauncher-${PROJECT_VERSION}.msi" ${PROJECT_VERSION}
                     "${ZWL_WINDOWS_EXE}" "${windows_dir}/zanfiroWebLauncher-msi-actions.dll"
                     "${CMAKE_CURRENT_LIST_DIR}/windows/msi.sh"
                     "${windows_dir}/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe"
                     "${windows_dir}/fake_zanfiro_win.exe" "${windows_dir}/wine_tool.exe"
                     "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(packaging_windows_msi PROPERTIES
      LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 1200
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_needs_step(packaging_windows_msi windows_build)

    # The installer built again with a throw-away START_KEYS, installed per
    # machine; wine start hands start links to what it registered. In a
    # network namespace of its own.
    find_program(ZWL_TEST_MAKENSIS makensis REQUIRED)
    add_test(NAME packaging_wine_url_handover
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_wine_url_handover.py
                     "${ZWL_TEST_MAKENSIS}" "${CMAKE_CURRENT_LIST_DIR}/windows/makensis.sh"
                     "${ZWL_WINDOWS_EXE}" ${PROJECT_VERSION} "${windows_dir}/fake_zanfiro_win.exe"
                     "${windows_dir}/wine_tool.exe" "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(packaging_wine_url_handover PROPERTIES
      LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 900
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_needs_step(packaging_wine_url_handover windows_build)
  endif()

  # The release tools' refusals, and a failed and an interrupted release
  # build, without a release build (seconds): the release folder and the
  # signatures stay as they were.
  if(ZWL_TEST_RELEASE)
    add_test(NAME release_tools
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_release_tools.py
                     "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/release-tools-test")
    set_tests_properties(release_tools PROPERTIES
      LABELS release SKIP_RETURN_CODE 77 TIMEOUT 600
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  endif()

  # The release root (`make release-root`): made once, kept in the build
  # folder, and used again while its archives and packages stay the same.
  # Its own time limit: the first time downloads and installs a Debian 12
  # root (about six minutes here). It heads the longest chain of the pass
  # (the root, the release test, its installers' tests): its COST, above the
  # builds' (tests/make_steps.cmake), has CTest start it first even when it
  # knows no test's time yet.
  set(release_root "${CMAKE_BINARY_DIR}/release-root/bookworm-amd64.tar")
  if(ZWL_TEST_RELEASE)
    add_test(NAME release_root
             COMMAND make -C "${CMAKE_SOURCE_DIR}" release-root "RELEASE_ROOT=${release_root}")
    set_tests_properties(release_root PROPERTIES
      LABELS release TIMEOUT 1800 FIXTURES_SETUP release_root COST 10)
  endif()

  # `make release` and `make release-attach` from the checkout's last
  # commit (test_release.py's a to f, side by side), signed with a
  # throw-away certificate and OpenPGP key: the same bytes in two folders at
  # two times with two environments, signatures that verify and reattach,
  # `make verify-release` passing on them and failing on a changed byte. Its
  # signed installers and MSI then go through the installers' tests above.
  if(ZWL_TEST_RELEASE AND ZWL_WINDOWS_EXE)
    find_program(ZWL_WINE wine REQUIRED)
    get_filename_component(windows_dir "${ZWL_WINDOWS_EXE}" DIRECTORY)
    set(release_work "${CMAKE_BINARY_DIR}/release-test")
    add_test(NAME release
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_release.py
                     "${CMAKE_SOURCE_DIR}" ${PROJECT_VERSION} "${release_work}" "${release_root}")
    # Its builds compile with JOBS jobs, the cores: it counts as two of
    # CTest's -j.
    set_tests_properties(release PROPERTIES
      LABELS release SKIP_RETURN_CODE 77 TIMEOUT 3600 FIXTURES_SETUP signed_release PROCESSORS 2
      FIXTURES_REQUIRED release_root
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    add_test(NAME release_installer
             COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_installer.py
                     --signed-by "${release_work}/keys/ca.pem"
                     "${release_work}/a/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe" ${PROJECT_VERSION}
                     "${windows_dir}/wine_tool.exe" "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(release_installer PROPERTIES
      LABELS release TIMEOUT 600 FIXTURES_REQUIRED signed_release
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_port_test(release_installer)
    zwl_needs_step(release_installer windows_build)
    # The installer of the release built with the owner's files (e): both
    # written per user and per machine, and what the launcher makes of them.
    add_test(NAME release_configured_installer
             COMMAND ${ZWL_OWN_NETWORK_COMMAND} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_installer.py
                     --carries "${release_work}/e/start-keys.pem" "${release_work}/e/allowed-origins.txt"
                     "${release_work}/e/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe" ${PROJECT_VERSION}
                     "${windows_dir}/wine_tool.exe" "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(release_configured_installer PROPERTIES
      LABELS release TIMEOUT 600 FIXTURES_REQUIRED signed_release
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_port_test(release_configured_installer)
    zwl_needs_step(release_configured_installer windows_build)
    # The signed MSI of the same release through the MSI's test: its own
    # network namespace, so no port lock.
    add_test(NAME release_msi
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/test_windows_msi.py
                     "${release_work}/a/zanfiroWebLauncher-${PROJECT_VERSION}.msi" ${PROJECT_VERSION}
                     "${release_work}/a/zanfiroWebLauncher.exe" "${release_work}/a/work/zanfiroWebLauncher-msi-actions.dll"
                     "${CMAKE_CURRENT_LIST_DIR}/windows/msi.sh"
                     "${release_work}/a/zanfiroWebLauncher-${PROJECT_VERSION}-setup.exe"
                     "${windows_dir}/fake_zanfiro_win.exe" "${windows_dir}/wine_tool.exe"
                     "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" "${ZWL_WINE}")
    set_tests_properties(release_msi PROPERTIES
      LABELS release SKIP_RETURN_CODE 77 TIMEOUT 1200 FIXTURES_REQUIRED signed_release
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
    zwl_needs_step(release_msi windows_build)
  endif()
endif()
