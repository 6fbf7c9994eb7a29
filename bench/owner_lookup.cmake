# The owner lookup's cost per connection (bench/owner_lookup.cpp), built
# beside the tests on Linux; run by hand, it is not a test.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(owner_lookup ${CMAKE_CURRENT_LIST_DIR}/owner_lookup.cpp)
  target_link_libraries(owner_lookup PRIVATE zwl_platform)
  target_compile_options(owner_lookup PRIVATE -Wall -Wextra)
endif()
