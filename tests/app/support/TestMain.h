#pragma once

#include "app/Application.h"

#include <QtTest>

// Like QTEST_MAIN, but with the program's own application object, so that an exception leaving
// a handler is shown as the exception report, as in the program.
#define KVQ_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char** argv) {                                                              \
        app::Application application(argc, argv);                                                  \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
