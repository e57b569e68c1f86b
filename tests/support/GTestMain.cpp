// The entry of the GoogleTest programs. The program's application object takes the C library's
// locale from the environment at start; so do the tests, so that a run under a Turkish LANG
// tests what a Turkish desktop runs (GoogleTest's own main leaves the "C" locale).

#include <gtest/gtest.h>

#include <clocale>
#include <string>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Every program built on this main runs this check too.
TEST(TestProgram, RunsInTheLocaleThatTheEnvironmentNames) {
    const std::string running = std::setlocale(LC_ALL, nullptr);
    const char* named = std::setlocale(LC_ALL, "");
    const std::string environment = named ? named : "";
    std::setlocale(LC_ALL, running.c_str());
    if (environment.empty())
        GTEST_SKIP() << "the environment names a locale that this system lacks";
    EXPECT_EQ(running, environment);
}
