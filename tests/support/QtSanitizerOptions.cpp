// Sanitizer defaults of programs that bring up Qt. Debian's Qt 5.15 offscreen platform plug-in
// never frees its screen, fontconfig keeps its configuration for the process, and the D-Bus
// connection thread that the xcb platform starts keeps a read buffer past exit. The frame of
// each of those libraries lies next to the allocation, so the fast unwinder's short stacks
// still name them; the slow one made every allocation cost an unwind through Qt.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
// Debian's libxkbcommon-x11, which Qt's xcb platform uses for the keymap, hands strndup lengths
// past the end of its reply buffers; strict string checks would stop X11 cases there.
extern "C" const char* __asan_default_suppressions()
{
    return "interceptor_via_lib:libxkbcommon-x11.so\n";
}
