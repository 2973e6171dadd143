// Applies the environment a test binary was configured with (lines of NAME=value).
#include <cstdlib>
#include <string>

namespace {
// Its constructor applies every entry in ZELK_TEST_ENV when the one instance below is built.
struct TestEnvironment
{
    TestEnvironment()
    {
        const std::string all = ZELK_TEST_ENV;
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            const std::string entry = all.substr(start, end - start);
            const size_t eq = entry.find('=');
            // Entries without '=' or with an empty name are skipped, and the 0 passed to setenv
            // keeps any variable the environment already holds. Example: "A=1\n=x\nB" sets only A,
            // to 1.
            if (eq != std::string::npos && eq > 0)
                setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 0);
            start = end + 1;
        }
    }
};
const TestEnvironment s_testEnvironment;
} // namespace
