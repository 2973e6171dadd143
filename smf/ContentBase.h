// Content model of one song or pattern, read from the instrument's sequence data: a chain of tagged
// chunks (phrase header, track and phrase attributes, pattern attribute, track event streams).
#pragma once

#include "smf/SmfResult.h"

#include <memory>
#include <string>
#include <vector>

namespace SmfConverter_PLOME_M {

class MemFile;
class Track;

// Chunk id from its four characters in reading order.
constexpr unsigned int makeChunkId(const char (&id)[5])
{
    return (static_cast<unsigned int>(static_cast<unsigned char>(id[0])) << 24)
        | (static_cast<unsigned int>(static_cast<unsigned char>(id[1])) << 16)
        | (static_cast<unsigned int>(static_cast<unsigned char>(id[2])) << 8)
        | static_cast<unsigned int>(static_cast<unsigned char>(id[3]));
}

namespace ChunkId {
constexpr unsigned int PhraseHeader = makeChunkId("PHhd");
constexpr unsigned int TrackAttribute = makeChunkId("TRKa");
constexpr unsigned int PhraseAttribute = makeChunkId("PHRa");
constexpr unsigned int PatternAttribute = makeChunkId("PTNa");
constexpr unsigned int ChordTrack = makeChunkId("CTrk");
constexpr unsigned int NoteTrack = makeChunkId("NTrk");
} // namespace ChunkId

struct Chunk
{
    unsigned int id = 0;
    unsigned int size = 0;
    const unsigned char* body = nullptr;
};

// A position inside the content.
struct Counter
{
    static constexpr unsigned char TickKind = 1;
    unsigned char kind = TickKind;
    unsigned int ticks = 0;
    unsigned short resolution = 0;
};

class ContentBase
{
public:
    class PhraseHeader
    {
    public:
        virtual ~PhraseHeader();
        unsigned short resolution = 0;
        std::string name;
        int result = 0;
    };

    class PhraseAttribute
    {
    public:
        virtual ~PhraseAttribute();
        std::string name;
        Counter position;
        int result = 0;
    };

    class TrackAttribute
    {
    public:
        virtual ~TrackAttribute();
        // Parses a "PHRa" body and appends the phrase attribute.
        int installPhraseChunkData(const unsigned char* body, unsigned int size);

        unsigned char channel = 0;
        std::vector<std::unique_ptr<PhraseAttribute>> phrases;
        int result = 0;
    };

    ContentBase();
    virtual ~ContentBase();

    ContentBase(const ContentBase&) = delete;
    ContentBase& operator=(const ContentBase&) = delete;

    virtual int setup(unsigned char scene) = 0;
    virtual int installChunk(unsigned int id, const unsigned char* body, unsigned int size) = 0;

    // Reads the block as big-endian sequence data, then assigns channels and phrase positions.
    int initialize(const unsigned char* data, unsigned long size);
    int installContentFile(MemFile& file);
    int setupTrackChannels();
    int setupOneTrackChannel(unsigned short index);

    unsigned short getTrackCount() const;
    Track* getTrack(unsigned short index) const;
    unsigned short getResolution() const;
    std::string getName() const;
    int getBeatTime(unsigned int& tempo) const;
    Track* findTrack(const std::string& name) const;
    std::size_t getTrackAttributeCount() const { return m_trackAttributes.size(); }
    const std::vector<std::unique_ptr<Track>>& tracks() const { return m_tracks; }

    // Reads one chunk's id and size and moves the cursor behind its body; BadData on a short read or a body
    // that passes the end.
    static int readChunk(MemFile& file, Chunk& chunk);

    // Track attributes that take part in the channel assignment.
    static constexpr std::size_t UsedTrackAttributeCount = 17;

protected:
    int installPhraseHeaderChunk(const unsigned char* body, unsigned int size);
    int installTrackAttributeChunk(const unsigned char* body, unsigned int size);
    int installPhraseAttributeChunk(const unsigned char* body, unsigned int size);
    int installPhraseChunk(const unsigned char* body, unsigned int size, bool song);

    std::unique_ptr<PhraseHeader> m_header;
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::vector<std::unique_ptr<TrackAttribute>> m_trackAttributes;
};

class Song : public ContentBase
{
public:
    int setup(unsigned char scene) override;
    int installChunk(unsigned int id, const unsigned char* body, unsigned int size) override;
};

class Pattern : public ContentBase
{
public:
    class PatternAttribute
    {
    public:
        virtual ~PatternAttribute();
        std::vector<Counter> begins;
        std::vector<Counter> ends;
        int result = 0;
    };

    int setup(unsigned char scene) override;
    int installChunk(unsigned int id, const unsigned char* body, unsigned int size) override;

    const Counter* getPatternBeginCounter(unsigned char scene) const;
    const Counter* getPatternEndCounter(unsigned char scene) const;
    unsigned int getPatternLoopCounter() const;

protected:
    int installPatternAttributeChunk(const unsigned char* body, unsigned int size);

    std::unique_ptr<PatternAttribute> m_patternAttribute;
};

} // namespace SmfConverter_PLOME_M
