// Sanitizer defaults of programs that bring up Qt's offscreen platform. Debian's Qt 5.15
// offscreen platform plug-in never frees its screen, and fontconfig keeps its configuration
// for the process; full stacks let the suppressions name those libraries without hiding leaks
// of ours.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
