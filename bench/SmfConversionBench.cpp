// Conversion of a long song into a Standard MIDI File against a plain copy of a file of the same
// size, in one run: prints both medians and their ratio, and the page faults each takes (fresh memory
// the process gets from the system; on some virtual machines a fault costs tens of microseconds).
// Also times the two patterns that run into the file's budget, which must fail fast.
//
//   bench_smf_conversion [runs] [folder]
#include "smf/SmfConverter.h"
#include "tests/smf/LargeContents.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace SmfConverter_PLOME_M;

namespace {

constexpr unsigned int Tracks = 16;
constexpr unsigned int NotesPerTrack = 20000;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One read and one write of the whole file, as a plain copy does.
bool copyFile(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && read && written;
}

long fileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

void timeBudgetFailure(const char* what, const SmfTest::SequenceBlobBuilder& blob, const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = Interface::patternToSmf(blob.data(), blob.size(), 0, path.c_str());
    const double ms = millisecondsSince(start);
    std::printf("%-40s %6d bytes in: answer %d after %.1f ms, file left: %s\n", what, blob.size(), rc, ms,
                fileSize(path) >= 0 ? "yes" : "no");
}

// Converts and copies `runs` times in turn; prints the medians, their ratio and the page faults.
bool compare(const char* what, const SmfTest::SequenceBlobBuilder& song, int runs, const std::string& converted,
             const std::string& copied)
{
    std::vector<double> conversion;
    std::vector<double> copy;
    std::vector<double> conversionFaults;
    std::vector<double> copyFaults;
    for (int i = 0; i < runs; ++i) {
        long faults = minorFaults();
        auto start = std::chrono::steady_clock::now();
        if (Interface::songToSmf(song.data(), song.size(), converted.c_str()) != 0) {
            std::fprintf(stderr, "conversion failed\n");
            return false;
        }
        conversion.push_back(millisecondsSince(start));
        conversionFaults.push_back(static_cast<double>(minorFaults() - faults));
        faults = minorFaults();
        start = std::chrono::steady_clock::now();
        if (!copyFile(converted, copied)) {
            std::fprintf(stderr, "copy failed\n");
            return false;
        }
        copy.push_back(millisecondsSince(start));
        copyFaults.push_back(static_cast<double>(minorFaults() - faults));
    }
    const double conversionMs = median(conversion);
    const double copyMs = median(copy);
    std::printf("%s (%ld bytes out):\n", what, fileSize(converted));
    std::printf("  conversion median: %8.3f ms, %6.0f page faults\n", conversionMs, median(conversionFaults));
    std::printf("  file copy median:  %8.3f ms, %6.0f page faults\n", copyMs, median(copyFaults));
    std::printf("  ratio conversion / copy: %.2f (goal: at most 3)\n", conversionMs / copyMs);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string stem = folder + "/zelk-bench-" + std::to_string(::getpid());
    const std::string converted = stem + "-song.mid";
    const std::string copied = stem + "-copy.mid";

    const SmfTest::SequenceBlobBuilder song = SmfTest::longSong(Tracks, NotesPerTrack);
    std::printf("song of %u tracks x %u notes: %d bytes in, %d runs each\n", Tracks, NotesPerTrack, song.size(), runs);
    if (!compare("memory as the allocator hands it out", song, runs, converted, copied))
        return 1;
    // The allocator keeps what is freed: both sides reuse their memory, so the figures show the work
    // without the page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (!compare("memory kept by the allocator", song, runs, converted, copied))
        return 1;
    std::remove(converted.c_str());
    std::remove(copied.c_str());

    const std::string failing = stem + "-budget.mid";
    timeBudgetFailure("many small events (16 x 63 x 65535)", SmfTest::manySmallEventsPattern(), failing);
    timeBudgetFailure("one large system exclusive", SmfTest::largeSysexPattern(1), failing);
    timeBudgetFailure("sixteen large system exclusives", SmfTest::largeSysexPattern(16), failing);
    std::remove(failing.c_str());
    return 0;
}
