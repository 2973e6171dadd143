// Sanitizer defaults of the test programs that bring up Qt themselves. Debian's Qt 5.15
// offscreen platform plug-in never frees its screen, and the xcb platform's D-Bus connection
// keeps a read buffer that D-Bus never frees; full stacks let the suppressions name those
// libraries without hiding leaks of ours.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdbus-1.so\n";
}
