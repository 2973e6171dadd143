// Main of the test host: no Qt here (the plug-in brings up its own). Every process gets fresh
// HOME, XDG and temporary folders, so settings written by one test case reach no other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string s_root;

// Also when a test ends the process with exit(), as hosts do.
void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_root, ignored);
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    char pattern[] = "/tmp/zelk-host-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return 2;
    const std::string base(root);
    s_root = base;
    std::atexit(removeRoot);
    const char* folders[][2] = {{"HOME", "/home"},
                                {"XDG_CONFIG_HOME", "/config"},
                                {"XDG_DATA_HOME", "/data"},
                                {"XDG_CACHE_HOME", "/cache"},
                                {"XDG_RUNTIME_DIR", "/runtime"},
                                {"TMPDIR", "/tmp"}};
    for (const auto& f : folders) {
        const std::string path = base + f[1];
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv(f[0], path.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
