// Fuzz entry point of the performance file reader (built as perffile_fuzz with
// -DZELK_FUZZ=ON and clang; PerformanceFileTest runs it over mutated samples).
#include "PerformanceFileFuzz.h"

#include "instrument/ModelPerformanceFile.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>

namespace modeltest {

const char* checkPerformanceFileRead(const uint8_t* data, size_t size)
{
    using namespace PLOME_M;
    const PerformanceFileContent content = readPerformanceFile(reinterpret_cast<const char*>(data), qint64(size));
    // A failed read must hand back neither state nor records.
    if (content.error != PerformanceFileError::None)
        return content.state.isEmpty() && content.records.empty() ? nullptr : "a failed read answers data";
    if (content.state.size() > PerformanceFileMaximumDataLength || qint64(content.state.size()) > qint64(size))
        return "the state is longer than allowed";
    // The state is a copy of bytes of the file.
    if (!content.state.isEmpty()
        && !memmem(data, size, content.state.constData(), size_t(content.state.size())))
        return "the state is not taken from the file";
    // The records are walked from the state's start: each offset lies 8 past its head, and its
    // size stays inside the state. The head's little-endian id and size must match the record. The
    // next head starts where this value ends; in the sample, the first head is at 0, offset 8,
    // size 4, so the next is at 12.
    qint64 at = 0;
    for (const PerformanceRecord& r : content.records) {
        if (r.offset != at + 8 || r.size < 0 || r.size > content.state.size() - r.offset)
            return "the records do not follow each other inside the state";
        const char* head = content.state.constData() + at;
        if (qFromLittleEndian<qint32>(head) != r.id || qFromLittleEndian<qint32>(head + 4) != r.size)
            return "a record's id or size is not the one in the state";
        at = qint64(r.offset) + r.size;
    }
    // The walk must stop exactly at the state's end; an empty state with no records gives 0 == 0.
    return at == content.state.size() ? nullptr : "the records do not cover the state";
}

} // namespace modeltest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Aborting makes libFuzzer keep the input that broke a promise.
    if (modeltest::checkPerformanceFileRead(data, size))
        std::abort();
    return 0;
}
