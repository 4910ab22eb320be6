# Precompiled headers of the test binaries (tests/CMakeLists.txt): the outside
# headers nearly every test file parses. Our own headers stay out: a change to
# one would rebuild every test file.
# The libraries have none, on purpose: a PCH holds its build folder's paths,
# so every file compiled with it would miss the compiler cache in another
# clone, and the libraries' objects are what a fresh clone (CI's) takes from
# the cache. The test files never hit there anyway (their definitions name
# the folder).
set(DORVANE_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <future> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept>
  <stop_token> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(DORVANE_PCH_QT_CORE
  <QCoreApplication> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QVariant>)
set(DORVANE_PCH_QCORO <QCoroTask> <QCoroFuture> <QCoroTimer>)
set(DORVANE_PCH_QT_WIDGETS
  <QApplication> <QWidget> <QLabel> <QLineEdit> <QPushButton> <QTabWidget>)
set(DORVANE_PCH_GTEST <gmock/gmock.h> <gtest/gtest.h>)

# dorvane_precompile_headers(target PRIVATE headers... | REUSE_FROM donor):
# without time stamps in the PCH (-fno-pch-timestamp): ccache does not cache
# making a PCH, so a build made again makes the same bytes again, and the
# files compiled with it still hit the cache.
function(dorvane_precompile_headers target)
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${target} ${ARGN})
endfunction()
