/*
 * Makes one private temporary lock folder for the test program and hands its path out in the port
 * places.
 */
#include "TestPlaces.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

class LockFolder {
public:
    LockFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvq-lock-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~LockFolder() {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing at exit.
        std::filesystem::remove_all(path, ignored);
    }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    std::string path;
};

} // namespace

serial::HolderPlaces testPlaces() {
    static const LockFolder folder;
    serial::HolderPlaces places;
    places.lockDir = folder.path;
    return places;
}

} // namespace testsupport
