# Every external library, found once here; targets link the imported names.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)                 # PostgreSQL::PostgreSQL (libpq)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)  # PkgConfig::MARIADB, <mysql.h>
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(EXPAT REQUIRED)                                  # EXPAT::EXPAT
# libzip's own CMake config fails on Debian (it imports zipcmp, which lives in
# another package), so it comes through pkg-config.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)     # PkgConfig::LIBZIP
find_package(ZLIB REQUIRED)                                   # ZLIB::ZLIB
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)  # PkgConfig::HIREDIS
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)      # PkgConfig::PCRE2
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh>=0.10)
find_package(GTest REQUIRED)

find_package(ODBC REQUIRED)                       # ODBC::ODBC (unixODBC)
# fbclient ships no pkg-config file or CMake config: headers in /usr/include
# (ibase.h, firebird/Interface.h), the library next to the others.
find_library(FBCLIENT_LIBRARY NAMES fbclient REQUIRED)
find_path(FBCLIENT_INCLUDE_DIR NAMES firebird/Interface.h REQUIRED)
add_library(Firebird::fbclient UNKNOWN IMPORTED)
set_target_properties(Firebird::fbclient PROPERTIES IMPORTED_LOCATION "${FBCLIENT_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${FBCLIENT_INCLUDE_DIR}")
if(DORVANE_BUILD_DESKTOP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
  # No qcoro_enable_coroutines(): with clang it adds the deprecated
  # -fcoroutines-ts to every target; C++20 alone enables coroutines.
  find_package(QCoro6 REQUIRED COMPONENTS Core)   # QCoro6::Core
  # QScintilla ships neither a CMake config nor pkg-config; <Qsci/...> come
  # with Qt's include path.
  find_library(QSCI_LIB qscintilla2_qt6 REQUIRED)
endif()
if(DORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
