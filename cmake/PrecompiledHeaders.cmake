# Precompiled headers: the outside headers nearly every file parses. Each
# library makes its own PCH (their flags differ: the core's libsecret flags
# bring -pthread, a PCH refuses a file compiled otherwise); the test binaries
# share one per group (tests/CMakeLists.txt). Our own headers stay out: a
# change to one would rebuild every file.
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
# without time stamps in the PCH (-fno-pch-timestamp), so that a PCH ccache
# hands back still matches its headers in a fresh build folder.
function(dorvane_precompile_headers target)
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${target} ${ARGN})
endfunction()
