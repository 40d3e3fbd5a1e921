# Every library of the stack, gathered in one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(fmt REQUIRED)
find_package(date REQUIRED)

pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  openssl libcurl gmime-3.0 icu-uc icu-i18n libpcre2-8 pugixml libarchive zlib libzstd liblzma
  libbrotlienc libbrotlidec librsvg-2.0 libqrencode libsecret-1 libnotify gtk+-3.0 webkit2gtk-4.1)
# The HTML parser of the bridge's allowlist pass (its own module so the other
# libraries' flags stay as they are).
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)

add_library(sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(sqlcipher PROPERTIES
  IMPORTED_LOCATION "${SQLCIPHER_ROOT}/lib/libsqlcipher.a"
  INTERFACE_INCLUDE_DIRECTORIES "${SQLCIPHER_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS "SQLITE_HAS_CODEC")

add_library(botan STATIC IMPORTED GLOBAL)
set_target_properties(botan PROPERTIES
  IMPORTED_LOCATION "${BOTAN_ROOT}/lib/libbotan-3.a"
  INTERFACE_INCLUDE_DIRECTORIES "${BOTAN_ROOT}/include/botan-3")

add_library(corvane_deps INTERFACE)
# sqlcipher and botan are linked by the application library itself (privately,
# so that a shared library holds the one copy); this target gives their headers.
target_include_directories(corvane_deps INTERFACE "${SQLCIPHER_ROOT}/include" "${BOTAN_ROOT}/include/botan-3")
target_compile_definitions(corvane_deps INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(corvane_deps INTERFACE
  Boost::headers fmt::fmt date::date date::date-tz PkgConfig::DEPS PkgConfig::GUMBO
  bz2 Threads::Threads ${CMAKE_DL_LIBS} m)
target_compile_definitions(corvane_deps INTERFACE
  BOOST_ASIO_HAS_CO_AWAIT SQLITE_VEC_SO_NAME="vec0.so")
