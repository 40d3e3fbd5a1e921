# The embedded front end: ui/dist when the front end has been built, else the
# minimal page of tools/fallback-ui. The generated source is rebuilt whenever a
# file of the chosen folder changes (or a file is added: CONFIGURE_DEPENDS).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BROTLI_PROGRAM brotli REQUIRED)

if(EXISTS "${CMAKE_SOURCE_DIR}/ui/dist/index.html")
  set(CORVANE_UI_DIR "${CMAKE_SOURCE_DIR}/ui/dist")
else()
  set(CORVANE_UI_DIR "${CMAKE_SOURCE_DIR}/tools/fallback-ui")
endif()
message(STATUS "Embedded front end: ${CORVANE_UI_DIR}")

file(GLOB_RECURSE CORVANE_UI_FILES CONFIGURE_DEPENDS "${CORVANE_UI_DIR}/*")
set(CORVANE_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${CORVANE_ASSETS_CPP}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/embed_assets.py"
          --input "${CORVANE_UI_DIR}" --output "${CORVANE_ASSETS_CPP}" --brotli "${BROTLI_PROGRAM}"
  DEPENDS ${CORVANE_UI_FILES} "${CMAKE_SOURCE_DIR}/tools/embed_assets.py"
  COMMENT "Embedding the front end from ${CORVANE_UI_DIR}"
  VERBATIM)

add_library(corvane_assets STATIC "${CORVANE_ASSETS_CPP}")
target_include_directories(corvane_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_options(corvane_assets PRIVATE -O1 -g0)
# Linked into the shared library in the test build.
set_target_properties(corvane_assets PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(velta_mails_lib PRIVATE corvane_assets)
