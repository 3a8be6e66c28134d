#pragma once
// Several Qt Test files in one program: every client test file still ends with QTEST_MAIN(Class) (or
// QTEST_GUILESS_MAIN), which this header, included ahead of each file by the build, turns into a
// registration under the file's name. The program's main (QtTestMain.cpp) runs the one named by its first
// argument, each in a process of its own as before: `client_player_tests TWaveform_test [Qt Test options]`.

#include <QtTest>

#include <memory>

namespace kovan::client::test {

enum class QtTestApplication { Widgets, Core };

// `file` is the test's source (__FILE__); it is registered under its name without folder and extension.
// `initMain` runs before the application exists (the test class's optional static initMain()).
bool registerQtTest(const char* file, QtTestApplication application, void (*initMain)(),
                    std::unique_ptr<QObject> (*make)());

}  // namespace kovan::client::test

#undef QTEST_MAIN
#define QTEST_MAIN(TestObject)                                                                       \
    [[maybe_unused]] static const bool kovanQtTestRegistered = ::kovan::client::test::registerQtTest( \
        __FILE__, ::kovan::client::test::QtTestApplication::Widgets,                                 \
        [] { QTest::Internal::callInitMain<TestObject>(); },                                         \
        []() -> std::unique_ptr<QObject> { return std::make_unique<TestObject>(); });
#undef QTEST_GUILESS_MAIN
#define QTEST_GUILESS_MAIN(TestObject)                                                               \
    [[maybe_unused]] static const bool kovanQtTestRegistered = ::kovan::client::test::registerQtTest( \
        __FILE__, ::kovan::client::test::QtTestApplication::Core,                                 \
        [] { QTest::Internal::callInitMain<TestObject>(); },                                         \
        []() -> std::unique_ptr<QObject> { return std::make_unique<TestObject>(); });
