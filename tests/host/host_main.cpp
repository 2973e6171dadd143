// Main of the test host: no Qt here (the plug-in brings up its own). Every process gets fresh
// HOME, XDG and temporary folders, so settings written by one test case reach no other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Debian's Qt 5.15 offscreen platform plug-in never frees its screen, and the D-Bus connection
// thread that its xcb platform starts keeps a read buffer past exit; full stacks let the
// suppressions name those libraries without hiding leaks of ours.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdbus-1.so\n";
}
// Debian's libxkbcommon-x11, which Qt's xcb platform uses for the keymap, hands strndup lengths
// past the end of its reply buffers; strict string checks then stop the editor cases there.
extern "C" const char* __asan_default_suppressions()
{
    return "interceptor_via_lib:libxkbcommon-x11.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    char pattern[] = "/tmp/zelk-host-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return 2;
    const std::string base(root);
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
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return result;
}
