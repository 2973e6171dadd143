// Test main without a Qt application: these tests bring up (or join) their own.
#include <gtest/gtest.h>

// Debian's Qt 5.15 offscreen platform plug-in never frees its screen; full stacks let the
// suppression name that plug-in without hiding leaks of ours.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
