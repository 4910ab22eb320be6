/*
 * Tests the change notification of ObservableObject and ObservableList. setField compares the new
 * value with the old one and returns whether it changed. On a real change it raises
 * propertyChanging for every listed name while the old value is still in place, assigns, and then
 * raises propertyChanged for the same names. ObservableList raises a before and after signal pair
 * for each insert, remove, move and reset, using the items' final indices. A change with invalid
 * indices is refused with ArgumentError and raises nothing.
 */
#include "desktop/mvvm/observable_list.hpp"
#include "desktop/mvvm/observable_object.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

using dorvane::desktop::mvvm::ObservableList;
using dorvane::desktop::mvvm::ObservableObject;

namespace {

struct Node {};

// One field may announce several names, as SetSelected does with three.
class SampleViewModel : public ObservableObject {
public:
    QString name;
    std::shared_ptr<Node> selected;
    int count = 0;

    bool SetName(QString v) { return setField(name, std::move(v), {"Name"}); }
    bool SetSelected(std::shared_ptr<Node> v) {
        return setField(selected, std::move(v), {"SelectedNode", "SelectedConnection", "CanSelectTop"});
    }
    bool SetCount(int v) { return setField(count, v, {"Count"}); }
};

// Records each notification with the value seen at that moment.
struct Log {
    std::vector<std::string> entries;
    // Each entry records the signal, the property name and vm.name at that moment, so the log
    // shows whether the assignment came before or after each signal.
    void Attach(SampleViewModel& vm) {
        QObject::connect(&vm, &ObservableObject::propertyChanging, [this, &vm](const char* name) {
            entries.push_back(std::string("-") + name + "=" + vm.name.toStdString());
        });
        QObject::connect(&vm, &ObservableObject::propertyChanged, [this, &vm](const char* name) {
            entries.push_back(std::string("+") + name + "=" + vm.name.toStdString());
        });
    }
};

} // namespace

TEST(ObservableObjectTest, NotifiesChangingThenChangedOnlyOnARealChange) {
    SampleViewModel vm;
    Log log;
    log.Attach(vm);

    EXPECT_TRUE(vm.SetName("a"));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"-Name=", "+Name=a"})) << "changing sees the old value";
    log.entries.clear();

    // The equal value returns false and raises no signals.
    EXPECT_FALSE(vm.SetName(QStringLiteral("a"))) << "an equal string is no change";
    EXPECT_TRUE(vm.SetName(QStringLiteral("A"))) << "strings compare ordinally";
    EXPECT_FALSE(vm.SetCount(0));
    // Only the change from "a" to "A" raised signals: one changing and one changed entry.
    EXPECT_EQ(log.entries.size(), 2u);
    log.entries.clear();

    auto node = std::make_shared<Node>();
    EXPECT_TRUE(vm.SetSelected(node));
    // shared_ptr fields compare by pointer, so the same object is no change and a new object
    // always is.
    EXPECT_FALSE(vm.SetSelected(node)) << "the same object is no change";
    EXPECT_TRUE(vm.SetSelected(std::make_shared<Node>())) << "another object is, even if equal in content";
    // 12 entries: two changes times three names times two signals.
    ASSERT_EQ(log.entries.size(), 12u);
    // Every changing signal comes before any changed signal, and both follow the order of the
    // names given to setField.
    EXPECT_EQ((std::vector<std::string>(log.entries.begin(), log.entries.begin() + 6)),
              (std::vector<std::string>{"-SelectedNode=A", "-SelectedConnection=A", "-CanSelectTop=A",
                                        "+SelectedNode=A", "+SelectedConnection=A", "+CanSelectTop=A"}));
}

TEST(ObservableListTest, EveryChangeRaisesItsPairWithFinalIndices) {
    ObservableList<int> list;
    std::vector<std::string> log;
    auto pair = [&log](const char* what) {
        return [&log, what](int a, int b) {
            log.push_back(std::string(what) + std::to_string(a) + "," + std::to_string(b));
        };
    };
    QObject::connect(&list, &ObservableList<int>::aboutToInsert, pair("?ins"));
    QObject::connect(&list, &ObservableList<int>::inserted, pair("ins"));
    QObject::connect(&list, &ObservableList<int>::aboutToRemove, pair("?rem"));
    QObject::connect(&list, &ObservableList<int>::removed, [&](int a, int) {
        // Logging the size shows that the item is already gone when removed is raised.
        log.push_back("rem" + std::to_string(a) + " size" + std::to_string(list.size()));
    });
    QObject::connect(&list, &ObservableList<int>::aboutToMove, pair("?mov"));
    QObject::connect(&list, &ObservableList<int>::moved, [&](int from, int to) {
        // Reading list[to] shows that the item is already at its new place when moved is raised.
        log.push_back("mov" + std::to_string(from) + "," + std::to_string(to) + " at" +
                      std::to_string(list[to]));
    });
    QObject::connect(&list, &ObservableList<int>::aboutToReset, [&] { log.push_back("?reset"); });
    QObject::connect(&list, &ObservableList<int>::reset,
                     [&] { log.push_back("reset" + std::to_string(list.size())); });

    list.append(10);
    list.append(20);
    list.insert(0, 5); // 5 10 20
    // The 5 at index 0 ends at index 2, and both signals carry that final index.
    list.move(0, 2);   // 10 20 5
    // A move to the same index is no change and raises nothing.
    list.move(1, 1);   // nothing
    list.removeAt(1);  // 10 5
    EXPECT_EQ(list.items(), (std::vector<int>{10, 5}));
    // resetTo raises a single reset pair rather than one signal per item.
    list.resetTo({1, 2, 3});
    list.clear();
    EXPECT_EQ(log, (std::vector<std::string>{"?ins0,0", "ins0,0", "?ins1,1", "ins1,1", "?ins0,0", "ins0,0",
                                             "?mov0,2", "mov0,2 at5", "?rem1,1", "rem1 size2", "?reset",
                                             "reset3", "?reset", "reset0"}));

    log.clear();
    list.append(1);
    log.clear();
    // The list holds one item, so target index 1 is out of range.
    EXPECT_THROW(list.move(0, 1), dorvane::core::util::ArgumentError);
    EXPECT_THROW(list.removeAt(-1), dorvane::core::util::ArgumentError);
    // Index 3 is past the end of a one-item list, so the insert is refused.
    EXPECT_THROW(list.insert(3, 0), dorvane::core::util::ArgumentError);
    EXPECT_TRUE(log.empty()) << "a refused change raises nothing";
    EXPECT_EQ(list.size(), 1);
}
