# Runs at install time, after the binary is installed: writes the systemd user
# unit and the autostart entry with the installed binary's path for the prefix
# actually installed to (cmake --install --prefix may differ from the
# configured one), then installs them. DESTDIR is honoured by file(INSTALL) and
# never appears inside the files.

function(zwl_below_prefix dir result)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

zwl_below_prefix("${ZWL_BINDIR}" bindir)
set(binary "${bindir}/zanfiroWebLauncher")

# systemd: a quoted word with C-style escapes; % and $ are specifiers there.
string(REPLACE "\\" "\\\\" ZWL_EXEC_BINARY "${binary}")
string(REPLACE "\"" "\\\"" ZWL_EXEC_BINARY "${ZWL_EXEC_BINARY}")
string(REPLACE "%" "%%" ZWL_EXEC_BINARY "${ZWL_EXEC_BINARY}")
string(REPLACE "$" "$$" ZWL_EXEC_BINARY "${ZWL_EXEC_BINARY}")
set(ZWL_EXEC_BINARY "\"${ZWL_EXEC_BINARY}\"")

# Desktop entry: a quoted argument (\ " ` $ escaped by a backslash), then the
# value's own escaping doubles every backslash; % is a field code there.
set(quoted "${binary}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(ZWL_DESKTOP_BINARY "\"${quoted}\"")

# The start links' handler: the same quoting where the path needs it. A
# plain path stays unquoted: xdg-open without a desktop environment (the way
# Chromium opens a link there) takes the first word of Exec as it stands, and
# finds no program named with its quotes.
if(binary MATCHES "^[A-Za-z0-9/._+-]+$")
  set(ZWL_URL_EXEC "${binary}")
else()
  set(ZWL_URL_EXEC "${ZWL_DESKTOP_BINARY}")
endif()

# One folder per destination, so that installs to different prefixes at the
# same time do not write each other's files.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(work "${ZWL_PACKAGING_WORK_DIR}/${destination}")
configure_file("${ZWL_PACKAGING_SOURCE_DIR}/zanfiroWebLauncher.service.in"
               "${work}/zanfiroWebLauncher.service" @ONLY)
configure_file("${ZWL_PACKAGING_SOURCE_DIR}/zanfiroWebLauncher.desktop.in"
               "${work}/zanfiroWebLauncher.desktop" @ONLY)
configure_file("${ZWL_PACKAGING_SOURCE_DIR}/zanfiroWebLauncher-url.desktop.in"
               "${work}/zanfiroWebLauncher-url.desktop" @ONLY)

zwl_below_prefix("${ZWL_UNIT_DIR}" unitdir)
if(ZWL_AUTOSTART_DIR STREQUAL "")
  # The system-wide autostart folder is /etc/xdg/autostart, also for /usr.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(autostartdir "/etc/xdg/autostart")
  else()
    set(autostartdir "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
  endif()
else()
  zwl_below_prefix("${ZWL_AUTOSTART_DIR}" autostartdir)
endif()

file(INSTALL DESTINATION "${unitdir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${work}/zanfiroWebLauncher.service")
file(INSTALL DESTINATION "${autostartdir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${work}/zanfiroWebLauncher.desktop")
zwl_below_prefix("${ZWL_DATADIR}/applications" applicationsdir)
file(INSTALL DESTINATION "${applicationsdir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${work}/zanfiroWebLauncher-url.desktop")
file(REMOVE_RECURSE "${work}")

# The desktop database (mimeinfo.cache) is what GIO, and so Firefox, looks up
# a scheme's handler in. A staged install (DESTDIR) leaves it to the package:
# Debian's desktop-file-utils updates it when the package's file arrives.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(ZWL_UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(ZWL_UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${ZWL_UPDATE_DESKTOP_DATABASE}" -q "${applicationsdir}" RESULT_VARIABLE updated)
    if(NOT updated EQUAL 0)
      message(WARNING "update-desktop-database ${applicationsdir} ended with ${updated}: "
                      "browsers that use GIO (Firefox) may not find the handler of start links")
    endif()
  else()
    message(STATUS "update-desktop-database not found (desktop-file-utils): ${applicationsdir} "
                   "has no desktop database; xdg-open finds the handler without one, GIO (Firefox) may not")
  endif()
endif()

# The owner's files, when given: the key file for start links and the list
# of allowed origins. Readable by everyone, writable by the one who installs
# (root for /etc/zanfiro, where the launcher reads a machine-wide file only
# when nobody else can write it or its folder).
foreach(kind START_KEYS ALLOWED_ORIGINS)
  if(ZWL_${kind} STREQUAL "")
    continue()
  endif()
  zwl_below_prefix("${ZWL_${kind}_DIR}" folder)
  # A folder made here is 0755 whatever the umask: every user's launcher
  # reads the file. One that is there already keeps what its owner gave it.
  if(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
    file(CHMOD "$ENV{DESTDIR}${folder}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  if(kind STREQUAL "START_KEYS")
    set(name start-keys.pem)
  else()
    set(name allowed-origins.txt)
  endif()
  file(INSTALL DESTINATION "${folder}" TYPE FILE RENAME "${name}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${ZWL_${kind}}")
endforeach()
