#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace serial {
namespace {

namespace fs = std::filesystem;

// A device folder holding a COM3 link whose adapter is missing and a COM12 link that works.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvq-dev-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_symlink("ttyUSB-missing", dir / "COM3");
        fs::create_symlink("/dev/null", dir / "COM12");
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST_F(ResolverTest, NamesBecomeDevicePaths) {
    struct Case {
        const char* name;
        const char* path; // under the folder, or absolute, or empty
    };
    // clang-format off
    const Case cases[] = {
        {"COM1", "ttyS0"},
        {"COM4", "ttyS3"},
        {"COM10", "ttyS9"},
        {"COM3", "COM3"},     // the link wins, also when its target is missing
        {"COM12", "COM12"},
        {"com4", "ttyS3"},    // any case, as on Windows
        {"COM0", "COM0"},     // not a port number: a name under the folder
        {"COM01", "COM01"},
        {"COM", "COM"},
        {"COM3 ", "COM3 "},
        {"ttyUSB0", "ttyUSB0"},
        {"pts/7", "pts/7"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string want =
            c.path[0] == '/' || c.path[0] == '\0' ? std::string(c.path) : (dir / c.path).string();
        EXPECT_EQ(SerialPort::resolveUnder(dir.string(), c.name), want) << "'" << c.name << "'";
    }
}

TEST(DefaultResolverTest, LooksInDev) {
    if (fs::exists(fs::symlink_status("/dev/COM7")))
        GTEST_SKIP() << "/dev/COM7 exists here";
    EXPECT_EQ(SerialPort::defaultResolver("COM7"), "/dev/ttyS6");
    EXPECT_EQ(SerialPort::defaultResolver("ttyACM0"), "/dev/ttyACM0");
}

} // namespace
} // namespace serial
