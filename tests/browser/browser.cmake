# Browser tests: the example page and the JavaScript client against the real
# Linux launcher, in three engines with one list of cases (pages.test.mjs):
# Chromium and Firefox ESR driven by puppeteer-core, WebKit (MiniBrowser,
# under Xvfb) through WebKitWebDriver. The npm packages come from
# tests/browser/node_modules, which `make deps` installs with `npm ci`. They
# use port 5560 like the black-box tests: Chromium's and Firefox's each in a
# network namespace of its own where there are namespaces
# (tests/own_network.cmake), else one at a time; WebKit's always in a network
# and mount namespace of its own (private-network.sh). They are never skipped:
# without Node, the npm packages or a browser they fail and say what is
# missing. Screenshots of each state go to <build>/browser-artifacts/.
#   unshare -n sh -c 'ip link set lo up && ctest -L browser'
# client_package packs client/ as an npm package, installs it in a fresh
# project and type-checks a consumer; client_start_link checks the Node
# signer's links with node:crypto and startZanfiro's way to a start link in a
# fake page; example_server asks the owner's example server
# (examples/server.mjs) what it must refuse; policy_templates checks the
# browser policies in docs/policies/ against the browsers' rules. None needs
# port 5560.

set(ZWL_BROWSER_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(ZWL_NODE NAMES node nodejs)

set(ZWL_BROWSER_ENV
    "ZWL_BINARY=$<TARGET_FILE:zanfiroWebLauncher>"
    "ZWL_FAKE_PROGRAM=$<TARGET_FILE:fake_zanfiro>"
    "ZWL_BROWSER_ARTIFACTS=${CMAKE_BINARY_DIR}/browser-artifacts")

function(zwl_node_test name labels)
  if(ZWL_NODE)
    add_test(NAME ${name} COMMAND ${ARGN} WORKING_DIRECTORY ${ZWL_BROWSER_DIR})
  else()
    add_test(NAME ${name}
             COMMAND sh -c "echo 'node not found: run tools/install-deps.sh' >&2; exit 1")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

foreach(engine chromium firefox webkit)
  # A case that hangs fails alone and lets the rest run and clean up.
  set(command ${ZWL_NODE} --test --test-timeout=90000 ${ZWL_BROWSER_DIR}/pages.test.mjs)
  if(engine STREQUAL "webkit")
    list(PREPEND command ${ZWL_BROWSER_DIR}/private-network.sh)
  else()
    list(PREPEND command ${ZWL_OWN_NETWORK_COMMAND})
  endif()
  zwl_node_test(browser_${engine} browser ${command})
  set_tests_properties(browser_${engine} PROPERTIES
    ENVIRONMENT "${ZWL_BROWSER_ENV};ZWL_ENGINE=${engine}")
  zwl_port_test(browser_${engine})
endforeach()

# Start links end to end: Chromium and Firefox headful under Xvfb, in a
# network and mount namespace with an /etc of their own (for the policy
# templates), the scheme handed to the launcher's --open-url through the
# project's desktop file. Xvfb keeps its screen in /tmp/Xvfb_screen0 (the
# namespace's own /tmp): the whole screen's screenshots, with the browser's
# own questions, are made from it.
foreach(engine chromium firefox)
  zwl_node_test(start_links_${engine} browser
    ${ZWL_BROWSER_DIR}/private-network.sh xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir /tmp"
    ${ZWL_NODE} --test ${ZWL_BROWSER_DIR}/start_links.test.mjs)
  # cmake --install of this build rewrites its install_manifest.txt, which
  # the packaging tests' uninstall reads; the browser finds handlers in the
  # machine's desktop database too, where packaging_deb registers one while
  # its package is installed.
  set_tests_properties(start_links_${engine} PROPERTIES RESOURCE_LOCK "install_manifest;desktop_database" TIMEOUT 600
    ENVIRONMENT "${ZWL_BROWSER_ENV};ZWL_ENGINE=${engine};ZWL_PRIVATE_ETC=1;ZWL_BUILD_DIR=${CMAKE_BINARY_DIR};ZWL_CMAKE=${CMAKE_COMMAND};ZWL_XVFB_FBDIR=/tmp")
endforeach()

zwl_node_test(client_package "browser;client" ${ZWL_NODE} --test ${ZWL_BROWSER_DIR}/client_package.test.mjs)
zwl_node_test(client_start_link "browser;client" ${ZWL_NODE} --test ${ZWL_BROWSER_DIR}/start_link.test.mjs)
set_tests_properties(client_start_link PROPERTIES ENVIRONMENT "${ZWL_BROWSER_ENV}")
zwl_node_test(example_server "browser;client" ${ZWL_NODE} --test ${ZWL_BROWSER_DIR}/example_server.test.mjs)
zwl_node_test(policy_templates "browser;client" ${ZWL_NODE} --test ${ZWL_BROWSER_DIR}/policies.test.mjs)
