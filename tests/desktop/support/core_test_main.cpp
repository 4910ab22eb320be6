// Test entry for the headless desktop tests: view models, services and
// localization run against a QCoreApplication, as they do under the window.
#include <QCoreApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
