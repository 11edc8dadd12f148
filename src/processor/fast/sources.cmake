# The YouTube fast path: resolver, ranged fetch, index readers, track download
# and finishing. Included by src/processor/CMakeLists.txt.
file(GLOB_RECURSE mivra_fast_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/fast/*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/youtube/*.cc)
target_sources(mivra_processor PRIVATE ${mivra_fast_sources})

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(mivra_processor PUBLIC PkgConfig::CURL)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/youtube/download.cc)
  set(MIVRA_YOUTUBE_DOWNLOAD_PROVIDED ON)
endif()

# The index readers alone, for the sanitizer run of the tests.
set(MIVRA_INDEX_READER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fast/sidx.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/fast/webm/ebml.cc
  CACHE INTERNAL "")
