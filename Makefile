# Thin wrapper around CMake. `make run` builds and runs the launcher in the
# foreground; `make test` installs what the tests need, builds and runs them all.
# Each target that a newcomer types installs what it needs first (as root;
# otherwise tools/install-deps.sh names the packages).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
LAUNCHER_BUILD ?= build-launcher
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WIN_BUILD ?= build-win
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
DEB_BUILD ?= build-deb
RELEASE_DIR ?= build-release
# The Debian 12 root that releases are built in, kept as a tarball.
RELEASE_ROOT ?= build-release-root/bookworm-amd64.tar
# A variable's value as one shell word, unexpanded: folder names may hold
# spaces, quotes and $.
quoted = '$(subst ','\'',$(value $1))'
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
WINDOWS_DEPS = --windows
# The owner's public keys for start links (start-keys.pem) and list of
# allowed page origins (allowed-origins.txt): `make install`, `make package`,
# `make windows-installer`, `make windows-msi` and `make release` install
# them as the machine's files when START_KEYS and ALLOWED_ORIGINS name them.
# Always passed, empty or not, so that a build folder never keeps an earlier
# command's file.
START_KEYS ?=
START_KEYS_FLAG = -DZWL_START_KEYS=$(if $(START_KEYS),$(abspath $(START_KEYS)))
ALLOWED_ORIGINS ?=
ALLOWED_ORIGINS_FLAG = -DZWL_ALLOWED_ORIGINS=$(if $(ALLOWED_ORIGINS),$(abspath $(ALLOWED_ORIGINS)))

.PHONY: all build build-tools unit-tools fuzz-tools launcher run test deps unit-asan unit-asan-build unit-tsan unit-tsan-build fuzz fuzz-build windows windows-installer windows-msi package install uninstall clean
.PHONY: release release-attach release-root verify-release

all: build

build: unit-tools
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(WINDOWS_TEST_FLAGS) $(ASAN_TEST_FLAGS) $(PACKAGE_TEST_FLAGS) $(STEPS_TEST_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only what building needs (CMake, make, g++): the test tools can wait.
build-tools:
	./tools/install-deps.sh --build-only

# What the test tree needs to configure and its unit tests to build
# (GoogleTest, Python); the fuzzers' compiler and libraries.
unit-tools:
	./tools/install-deps.sh --unit
fuzz-tools:
	./tools/install-deps.sh --fuzz

# The launcher alone, for `make run` and `make install`: the sources and
# CMAKE_FLAGS of the tested build in $(BUILD), without the tests, so that
# nothing the tests need is needed to build it.
launcher: build-tools
	cmake -S . -B $(LAUNCHER_BUILD) $(CMAKE_FLAGS) -DZWL_TESTS=OFF $(START_KEYS_FLAG) $(ALLOWED_ORIGINS_FLAG)
	cmake --build $(LAUNCHER_BUILD) -j $(JOBS)

run: launcher
	./$(LAUNCHER_BUILD)/zanfiroWebLauncher

deps:
	./tools/install-deps.sh
	cd tests/browser && npm ci --no-audit --no-fund

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (unit-asan-build builds them, and the ASan + UBSan launcher, alone).
unit-asan: unit-asan-build
	cd $(ASAN_BUILD) && ctest -L unit --output-on-failure -j $(JOBS)
unit-asan-build: unit-tools
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZWL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The unit and platform tests under ThreadSanitizer: the server thread and the
# main thread share the log. A reported race fails the test that ran into it.
unit-tsan: unit-tsan-build
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66 $(TSAN_OPTIONS)" ctest -L unit --output-on-failure -j $(JOBS)
unit-tsan-build: unit-tools
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZWL_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)

# The fuzzers (clang, libFuzzer, ASan + UBSan), each for FUZZ_SECONDS over a
# copy of its corpus (tests/fuzz/<name>-corpus): the request path, then the
# start link's door. Each prints its executions and coverage. fuzz-build
# builds them alone.
fuzz: fuzz-build
	./tests/fuzz/run.sh $(FUZZ_BUILD)/tests/fuzz/request_fuzzer $(FUZZ_BUILD)/run $(FUZZ_SECONDS)
	./tests/fuzz/run.sh $(FUZZ_BUILD)/tests/fuzz/link_fuzzer $(FUZZ_BUILD)/run-links $(FUZZ_SECONDS)
fuzz-build: fuzz-tools
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZWL_FUZZ=ON -DZWL_TESTS=OFF
	cmake --build $(FUZZ_BUILD) --target request_fuzzer link_fuzzer -j $(JOBS)

# The Windows program, cross-built with mingw-w64: $(WIN_BUILD)/zanfiroWebLauncher.exe
# (with the helper programs and the platform tests its Wine tests run).
windows:
	./tools/install-deps.sh $(WINDOWS_DEPS)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS) $(START_KEYS_FLAG) $(ALLOWED_ORIGINS_FLAG)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Debian package, built from a copy of the checkout inside $(DEB_BUILD)/:
# $(DEB_BUILD)/zanfiro-web-launcher_<version>_<arch>.deb and its .changes.
package:
	./tools/install-deps.sh --package
	ALLOWED_ORIGINS="$(if $(ALLOWED_ORIGINS),$(abspath $(ALLOWED_ORIGINS)))" START_KEYS="$(if $(START_KEYS),$(abspath $(START_KEYS)))" ./tools/build-deb.sh $(DEB_BUILD)

# The Windows installer (NSIS): $(WIN_BUILD)/zanfiroWebLauncher-<version>-setup.exe.
# NSIS is installed before the cross build is configured: that is when CMake
# looks for makensis.
windows-installer: WINDOWS_DEPS = --windows-installer
windows-installer: windows
	cmake --build $(WIN_BUILD) --target windows_installer

# The MSI for managed computers (wixl): $(WIN_BUILD)/zanfiroWebLauncher-<version>.msi,
# with the DLL of its custom actions. msitools is installed before the cross
# build is configured: that is when CMake looks for wixl.
windows-msi: WINDOWS_DEPS = --windows-msi
windows-msi: windows
	cmake --build $(WIN_BUILD) --target windows_msi

# One ctest run covers the Linux build, its ASan + UBSan build and the Windows
# build under Wine. The builds that only some of its tests need are tests of
# that run too (label build, tests/make_steps.cmake: unit-asan, unit-tsan,
# fuzz, windows-installer and windows-msi, package): they compile while the
# tests that need only $(BUILD) run, the release test's long builds among
# them, and the tests that need a build wait for it.
# TEST_JOBS is how many tests CTest runs at once (a build counts as two):
# more than the cores, since most tests wait on time-outs, on the network or
# on a program they started, and each test that serves on port 5560 has a
# network namespace of its own (docs/testing.md).
TEST_JOBS ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 2) * 4 )))
test: WINDOWS_TEST_FLAGS = -DZWL_WINDOWS_EXE=$(abspath $(WIN_BUILD))/zanfiroWebLauncher.exe
test: ASAN_TEST_FLAGS = -DZWL_ASAN_BINARY=$(abspath $(ASAN_BUILD))/zanfiroWebLauncher
test: PACKAGE_TEST_FLAGS = -DZWL_DEB_DIR=$(abspath $(DEB_BUILD)) -DZWL_TEST_WINDOWS_INSTALLER=ON -DZWL_TEST_RELEASE=ON
test: STEPS_TEST_FLAGS = -DZWL_TEST_STEPS=ON -DZWL_MAKE=$(MAKE) \
  -DZWL_TSAN_BUILD=$(abspath $(TSAN_BUILD)) -DZWL_FUZZ_BUILD=$(abspath $(FUZZ_BUILD))
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The Debian 12 root that releases are built in (tools/release-root.sh):
# made with mmdebstrap from this machine's apt sources (or RELEASE_ARCHIVE),
# kept in $(RELEASE_ROOT) and made again only when its archives or packages
# change. Needs root.
release-root:
	./tools/install-deps.sh --release-root
	RELEASE_ARCHIVE=$(call quoted,RELEASE_ARCHIVE) ./tools/release-root.sh $(call quoted,RELEASE_ROOT)

# A release of the last commit in $(RELEASE_DIR), built in a fresh copy of
# that root: the same bytes from the same commit on any machine, in any
# folder, at any time (tools/release.sh). Signed when CODESIGN_PKCS12 and
# CODESIGN_PASSWORD_FILE (and CODESIGN_TIMESTAMP_URL) name a certificate;
# SHA256SUMS.asc when OPENPGP_KEY names a key; configured with the owner's
# START_KEYS and ALLOWED_ORIGINS, which the release folder then holds too.
# The root is made first when there is none.
release:
	./tools/install-deps.sh --release-root
	JOBS=$(JOBS) $(release_variables) ./tools/release.sh $(call quoted,RELEASE_DIR)

# The same release with the detached signatures in SIGNATURES attached: a
# signed release that anyone can rebuild and compare.
release-attach:
	@test -n $(call quoted,SIGNATURES) || { echo "make release-attach SIGNATURES=<folder of the detached signatures>" >&2; exit 2; }
	./tools/install-deps.sh --release-root
	JOBS=$(JOBS) $(release_variables) ./tools/release.sh --attach $(call quoted,SIGNATURES) $(call quoted,RELEASE_DIR)

# A stranger's check of the release in RELEASE: a root with the very package
# versions its BUILDINFO records (from RELEASE_ARCHIVE, say Debian's snapshot
# archive of the release's date), a rebuild of its commit there, and every
# file compared byte for byte.
verify-release:
	@test -n $(call quoted,RELEASE) || { echo "make verify-release RELEASE=<release folder> [RELEASE_ARCHIVE=<archive>]" >&2; exit 2; }
	./tools/install-deps.sh --release-root
	JOBS=$(JOBS) $(release_variables) ./tools/verify-release.sh $(call quoted,RELEASE)

# Handed over as they were given, $ included.
release_variables = $(foreach v,RELEASE_ROOT RELEASE_ARCHIVE CODESIGN_PKCS12 CODESIGN_PASSWORD_FILE CODESIGN_TIMESTAMP_URL OPENPGP_KEY START_KEYS ALLOWED_ORIGINS,$v=$(call quoted,$v))

install: launcher
	cmake --install $(LAUNCHER_BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Removes what the last `make install` placed (its install_manifest.txt) and
# updates the desktop database, so the start links' handler goes with it.
uninstall:
	cmake -DZWL_MANIFEST=$(abspath $(LAUNCHER_BUILD))/install_manifest.txt -P packaging/uninstall.cmake

# A release folder that holds detached signatures stays: no build can make
# them again without the owner's key.
clean:
	rm -rf $(BUILD) $(LAUNCHER_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
	@release=$(call quoted,RELEASE_DIR); \
	if [ -n "$$(find "$$release/signatures" -name '*.p7s' 2>/dev/null | head -n 1)" ]; then \
		echo "make clean: kept $$release: it holds detached signatures (signatures/*.p7s); move them away to remove it" >&2; \
	else \
		echo "rm -rf $$release"; rm -rf -- "$$release"; \
	fi
