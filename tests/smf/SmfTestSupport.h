// Shared helpers of the conversion tests: a scratch folder per test and ready-made contents.
#pragma once

#include "tests/smf/SequenceBlobBuilder.h"
#include "tests/smf/SmfReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace SmfTest {

// Gives each test its own folder under the system temp directory. The name joins the process id
// with the suite and test names, so tests in one run, or runs in parallel processes, do not share
// output files.
class ScratchFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterized test names contain '/', which would otherwise make nested folders.
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        m_folder = std::filesystem::temp_directory_path()
            / ("zelk-smf-" + std::to_string(::getpid()) + "-" + name);
        // Anything left at this path from an earlier run with the same id and name is cleared, so
        // exists() checks start from an empty folder.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        // The error_code overload keeps teardown from throwing when removal fails.
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    // Both helpers default to "out.mid", the file most conversions write.
    std::string path(const std::string& file = "out.mid") const { return (m_folder / file).string(); }
    bool exists(const std::string& file = "out.mid") const { return std::filesystem::exists(m_folder / file); }

    std::filesystem::path m_folder;
};

// A song: header "Song", 480 ticks, the given phrases under 17 track attributes.
inline SequenceBlobBuilder songBlob(const std::vector<PhraseRef>& phrases, const std::vector<EventStream>& tracks,
                                    const std::string& name = "Song", uint16_t resolution = 480)
{
    // The header uses the given resolution for both the header and the track attributes. The
    // tracks are appended in the order given, after the attributes.
    SequenceBlobBuilder b;
    b.phraseHeader(resolution, name);
    b.trackAttributes(phrases, resolution);
    for (const EventStream& t : tracks)
        b.track(t);
    return b;
}

// A pattern with the given scenes (begin, end ticks), 480 ticks per quarter.
inline SequenceBlobBuilder patternBlob(const std::vector<std::pair<uint32_t, uint32_t>>& scenes,
                                       const std::vector<PhraseRef>& phrases, const std::vector<EventStream>& tracks,
                                       const std::string& name = "Beat")
{
    SequenceBlobBuilder b;
    b.phraseHeader(480, name);
    std::vector<std::pair<Position, Position>> positions;
    // Each (begin, end) pair of ticks becomes a pair of Positions, built the same way with 480.
    for (const std::pair<uint32_t, uint32_t>& s : scenes)
        positions.push_back({Position{s.first, 480, 1}, Position{s.second, 480, 1}});
    b.patternAttribute(positions);
    b.trackAttributes(phrases, 480);
    for (const EventStream& t : tracks)
        b.track(t);
    return b;
}

// Channel messages of a track as (tick, status, data0, data1) for compact comparison.
struct Msg
{
    // The absolute tick, taken from the parsed record.
    uint64_t tick;
    uint8_t status;
    uint8_t d0;
    uint8_t d1;
    bool operator==(const Msg& o) const { return tick == o.tick && status == o.status && d0 == o.d0 && d1 == o.d1; }
};

inline std::ostream& operator<<(std::ostream& os, const Msg& m)
{
    return os << "{" << m.tick << ", 0x" << std::hex << int(m.status) << std::dec << ", " << int(m.d0) << ", "
              << int(m.d1) << "}";
}

// d1 is 0 for messages with one data byte. A program change 0xC0 5 becomes {tick, 0xC0, 5, 0}.
// data[0] exists because the strict reader gives every channel message one or two data bytes.
inline std::vector<Msg> messages(const SmfTrackRecord& track)
{
    std::vector<Msg> out;
    for (const SmfEventRecord& e : track.channelMessages())
        out.push_back(Msg{e.tick, e.status, e.data[0], e.data.size() > 1 ? e.data[1] : uint8_t(0)});
    return out;
}

} // namespace SmfTest
