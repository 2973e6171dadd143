// ThreadSanitizer symbolizes every race report before its suppressions and the Qt race filter
// judge it, and its first symbolization reads the symbol tables and line tables of every library
// then loaded: near a second of one thread's time on a quiet machine, many seconds on a loaded
// one, spent in whichever thread races first while the code under test keeps its own time-outs
// running. Symbolizing one address before the first test moves that cost out of every test.
#if defined(__SANITIZE_THREAD__)

#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

namespace {

void symbolizeOnce()
{
    char name[128];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&symbolizeOnce), "%F", name, sizeof name);
}

// Set up by RUN_ALL_TESTS only, so listing the tests at build time stays quick.
class SymbolizerWarmUp : public testing::Environment
{
public:
    void SetUp() override { symbolizeOnce(); }
};

testing::Environment* const s_warmUp = testing::AddGlobalTestEnvironment(new SymbolizerWarmUp);

} // namespace

#endif
