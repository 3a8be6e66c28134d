// The main of a client test program (see QtTestRegistry.h): the first argument names the test file to run;
// without one the program lists them.
#include <QApplication>
#include <QCoreApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/support/QtTestRegistry.h"

namespace kovan::client::test {
namespace {

// One registered test: its source path for Qt Test's data lookup, which application class to
// build, and the two functions the header's macros generate.
struct Entry {
    std::string file;
    QtTestApplication application;
    void (*initMain)();
    std::unique_ptr<QObject> (*make)();
};

// A function-local static, so the map exists on first use even when another file's static
// registration runs before this file's statics.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> tests;
    return tests;
}

}  // namespace

bool registerQtTest(const char* file, QtTestApplication application, void (*initMain)(),
                    std::unique_ptr<QObject> (*make)()) {
    // Folder and extension are cut, so "tests/client/player/TWaveform_test.cpp" becomes
    // "TWaveform_test"; the first dot after the last slash ends the name.
    std::string name = file;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    const bool added = registry().emplace(name, Entry{file, application, initMain, make}).second;
    if (!added) {
        std::fprintf(stderr, "two Qt tests named %s in one program\n", name.c_str());
        std::abort();
    }
    return true;
}

}  // namespace kovan::client::test

int main(int argc, char** argv) {
    using namespace kovan::client::test;
    const auto& tests = registry();
    // With no argument the list is printed and 0 returned; an unknown name prints the same list
    // and returns 2.
    const auto found = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test options]; the tests of this program:\n", argv[0]);
        for (const auto& [name, entry] : tests) std::fprintf(stderr, "  %s\n", name.c_str());
        return argc > 1 ? 2 : 0;
    }
    // The test sees its own name as the program, and its options after it.
    std::vector<char*> args{argv[1]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    // The trailing null keeps the array shaped like argv, while count leaves it out.
    args.push_back(nullptr);

    const Entry& entry = found->second;
    // initMain runs before the application object is built, matching the order of Qt Test's own
    // main.
    entry.initMain();
    std::unique_ptr<QCoreApplication> app;
    if (entry.application == QtTestApplication::Widgets) {
        app = std::make_unique<QApplication>(count, args.data());
        QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    } else {
        app = std::make_unique<QCoreApplication>(count, args.data());
    }
    const auto test = entry.make();
    // QFINDTESTDATA resolves relative to this path, so each test finds data beside its own source.
    QTest::setMainSourcePath(entry.file.c_str());
    return QTest::qExec(test.get(), count, args.data());
}
