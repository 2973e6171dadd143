// The virtual X server that the drag tests' main starts for the process (one case per process).
#pragma once

#include <string>

namespace dragtest {

// ":N" of the running server, or empty; displayError() then says why.
const std::string& displayName();
const std::string& displayError();

} // namespace dragtest
