# Shared compile settings for every Mivra target.
add_library(mivra_options INTERFACE)
target_compile_options(mivra_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(MIVRA_WERROR)
  target_compile_options(mivra_options INTERFACE -Werror)
endif()
target_include_directories(mivra_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(mivra_options INTERFACE MIVRA_APP_ID="${MIVRA_APP_ID}" MIVRA_VERSION="${PROJECT_VERSION}")
if(MIVRA_TEST_HOOKS)
  target_compile_definitions(mivra_options INTERFACE MIVRA_TEST_HOOKS=1)
endif()

# mivra_library(name SOURCES ... DEPS ...): one static library per folder.
function(mivra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC mivra_options ${ARG_DEPS})
endfunction()

# mivra_test(name SOURCES ... DEPS ... [LABELS ...]): one gtest executable registered with CTest.
function(mivra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE mivra_options ${ARG_DEPS} mivra_test_main GTest::gtest GTest::gmock)
  # Test binaries find fixtures and built tools through these, with or without ctest.
  target_compile_definitions(${name} PRIVATE
    MIVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MIVRA_BUILD_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# mivra_test_folder(DEPS ... [LABELS ...]): the *_test.cc files of the calling
# folder form one test executable, named after the folder's path under tests/
# (tests/unit/processor/fast: unit_processor_fast_test), and its name is left
# in MIVRA_TEST_TARGET. CTest still lists every test and runs each in a process
# of its own.
function(mivra_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    mivra_test(${name}_test SOURCES ${tests} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
    set(MIVRA_TEST_TARGET ${name}_test PARENT_SCOPE)
  endif()
endfunction()
