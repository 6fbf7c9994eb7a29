# The POSIX build: OpenSSL's libcrypto for the start links' signatures
# (src/platform/posix/crypto.cpp), its headers at build time and the library
# loaded by its soname when a link is checked, so that the serving launcher
# never maps it. The Debian package names the library in its Depends.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
target_include_directories(zwl_platform PRIVATE ${OPENSSL_INCLUDE_DIR})
string(REGEX MATCH "^[0-9]+" ZWL_LIBCRYPTO_MAJOR "${OPENSSL_VERSION}")
target_compile_definitions(zwl_platform PRIVATE ZWL_LIBCRYPTO_SONAME="libcrypto.so.${ZWL_LIBCRYPTO_MAJOR}")
target_link_libraries(zwl_platform PUBLIC ${CMAKE_DL_LIBS})
