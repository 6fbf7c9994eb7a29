# The POSIX build: OpenSSL's libcrypto for the start links' signatures
# (src/platform/posix/crypto.cpp).
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
target_link_libraries(zwl_platform PUBLIC OpenSSL::Crypto)
