# Removes what the last `cmake --install` of a build placed, as its
# install_manifest.txt lists it, and updates the desktop database of the
# folder that held the start links' handler, so that no browser offers a
# program that is gone.
#   cmake -DZWL_MANIFEST=<build>/install_manifest.txt -P uninstall.cmake
# The manifest names the final paths: a staged install is removed from the
# same DESTDIR (DESTDIR=<stage> make uninstall), never from the system.
# A folder of its own that the install made for the key file
# (.../zanfiro/start-keys.pem) goes too when nothing else is left in it.
if(NOT ZWL_MANIFEST OR NOT EXISTS "${ZWL_MANIFEST}")
  message(FATAL_ERROR "${ZWL_MANIFEST}: no install manifest (nothing was installed from this build)")
endif()
file(STRINGS "${ZWL_MANIFEST}" installed)
set(applications_dirs)
foreach(path IN LISTS installed)
  set(path "$ENV{DESTDIR}${path}")
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    continue()
  endif()
  message(STATUS "Removing: ${path}")
  file(REMOVE "${path}")
  get_filename_component(dir "${path}" DIRECTORY)
  if(path MATCHES "/applications/[^/]+\\.desktop$")
    list(APPEND applications_dirs "${dir}")
  elseif(path MATCHES "/zanfiro/start-keys\\.pem$")
    file(GLOB left "${dir}/*" "${dir}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()

find_program(ZWL_UPDATE_DESKTOP_DATABASE update-desktop-database)
list(REMOVE_DUPLICATES applications_dirs)
foreach(dir IN LISTS applications_dirs)
  # As at install time, a staged folder's database is the package's.
  if(ZWL_UPDATE_DESKTOP_DATABASE AND IS_DIRECTORY "${dir}" AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND "${ZWL_UPDATE_DESKTOP_DATABASE}" -q "${dir}")
  endif()
endforeach()
file(REMOVE "${ZWL_MANIFEST}")
