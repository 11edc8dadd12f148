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

# mivra_test_folder(DEPS ...): every *_test.cc in the calling folder becomes its
# own test executable, named after the folder and the file.
function(mivra_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    mivra_test(${folder}_${stem} SOURCES ${file} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
  endforeach()
endfunction()
