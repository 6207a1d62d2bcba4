# Warnings and sanitizers for our own targets only (third-party headers are system includes).
function(vexa_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

if(VEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sources of the current folder and its subfolders, leaving out tools/, programs/ and
# every subfolder that has a CMakeLists.txt of its own (that one is its own target).
# Paths are matched relative to the folder, so the folders the checkout lies in never
# count (a clone under ".../programs/" must build as any other).
function(_vexa_folder_sources out)
  file(GLOB_RECURSE srcs RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(^|/)(tools|programs)/")
  file(GLOB_RECURSE own_lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    set(kept "")
    foreach(src ${srcs})
      string(FIND "${src}" "${sub}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(srcs ${kept})
  endforeach()
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(${out} "${srcs}" PARENT_SCOPE)
endfunction()

# vexa_library(NAME folder [LIBS ...]): a static library of every .cpp under the folder.
function(vexa_library name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  # Each test's bound in seconds: a hung test fails instead of holding the suite. A folder
  # whose tests run the programs for a minute or more on purpose names a longer one.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The sanitizers make every test a few times slower (the race and deep-tree walks most of
  # all, four times alone and more beside other tests): their bounds grow with them, so a
  # sanitizer run fails on faults, not on its speed.
  if(VEXA_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  _vexa_folder_sources(srcs)
  if(NOT srcs)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  vexa_target_options(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# vexa_test(NAME folder LIBS ...): one gtest executable of every .cpp in the test folder.
function(vexa_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  # Each test's bound in seconds: a hung test fails instead of holding the suite. A folder
  # whose tests run the programs for a minute or more on purpose names a longer one.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The sanitizers make every test a few times slower (the race and deep-tree walks most of
  # all, four times alone and more beside other tests): their bounds grow with them, so a
  # sanitizer run fails on faults, not on its speed.
  if(VEXA_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  _vexa_folder_sources(srcs)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  vexa_target_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_test_support vexa_test_main GTest::gtest)
  # gtest_discover_tests splits a list-valued property, so only one variable travels this
  # way; the source and binary folders are also compile definitions of the test support,
  # and the rest of a test's environment is set by the test program itself.
  # A DISABLED_ test is a helper that another test runs in a child process (with
  # --gtest_also_run_disabled_tests), not a test of its own: it is left out of the list.
  # A parameterised test's row is named by the test's own name generator; its printed
  # value (raw bytes and addresses, which change between builds) stays out of the name.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    TEST_FILTER "-DISABLED_*:*.DISABLED_*"
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "VEXA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
