# The built-in trust anchors, generated from the ca-certificates bundle.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CORVANE_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle the built-in trust anchors are taken from")
set(CORVANE_ROOTS_CPP "${CMAKE_BINARY_DIR}/generated/builtin_roots.cpp")
add_custom_command(
  OUTPUT "${CORVANE_ROOTS_CPP}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/embed_roots.py"
          --input "${CORVANE_CA_BUNDLE}" --output "${CORVANE_ROOTS_CPP}"
  DEPENDS "${CORVANE_CA_BUNDLE}" "${CMAKE_SOURCE_DIR}/tools/embed_roots.py"
  COMMENT "Embedding the built-in trust anchors"
  VERBATIM)
add_library(corvane_roots STATIC "${CORVANE_ROOTS_CPP}")
target_include_directories(corvane_roots PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_options(corvane_roots PRIVATE -O1 -g0)
# Linked into the shared library in the test build.
set_target_properties(corvane_roots PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(velta_mails_lib PRIVATE corvane_roots)
