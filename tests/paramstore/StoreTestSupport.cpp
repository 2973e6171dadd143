/*
 * Prints an Event as its kind name, id and value for gtest failure messages; the name array
 * follows the order of the Kind enum.
 */
#include "StoreTestSupport.h"

#include <ostream>

namespace ps_test {

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    static const char* names[] = {"setParamNormalized", "performEdit", "beginEdit",
                                  "endEdit",            "setDirty",    "updateParam"};
    return os << names[e.kind] << "(" << e.id << ", " << e.value << ")";
}

} // namespace ps_test
