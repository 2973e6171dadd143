// Test main without a Qt application: each case starts its own X server and the plug-in's
// shared application on it.
#include <gtest/gtest.h>

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
// The xcb platform's D-Bus connection keeps a read buffer that D-Bus never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
