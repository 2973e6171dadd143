/*
 * Parses a big-endian chunked file held in memory into a header, track attributes with their
 * phrases, tracks and, for a pattern, scene ranges. initialize reads chunk after chunk and hands
 * each one to the subclass's installChunk, which dispatches by id to the install methods and skips
 * unknown ids; setupTrackChannels then gives matched tracks their channel and location. Chunk
 * order matters: a phrase attribute joins the last track attribute read, and scene resolutions are
 * checked against the header already read. setup(scene) is not called from initialize.
 */
#include "smf/ContentBase.h"

#include "smf/MemFile.h"
#include "smf/Track.h"

namespace SmfConverter_PLOME_M {

namespace {

// True when `count` more bytes (64-bit arithmetic) are left behind the cursor.
bool fits(const MemFile& file, unsigned long long count)
{
    return count <= static_cast<unsigned long long>(file.remaining());
}

// A position: kind (must be 1), ticks, resolution. 0, or 1 when short or of another kind.
int readCounter(MemFile& file, Counter& counter)
{
    unsigned char kind = 0;
    unsigned int ticks = 0;
    unsigned short resolution = 0;
    if (file.read(&kind, 1, 1) != 1 || kind != Counter::TickKind)
        return SmfResult::MalformedChunk;
    if (file.read(&ticks, 4, 1) != 1 || file.read(&resolution, 2, 1) != 1)
        return SmfResult::MalformedChunk;
    counter.kind = kind;
    counter.ticks = ticks;
    counter.resolution = resolution;
    return SmfResult::Success;
}

} // namespace

ContentBase::PhraseHeader::~PhraseHeader() = default;
ContentBase::PhraseAttribute::~PhraseAttribute() = default;
ContentBase::TrackAttribute::~TrackAttribute() = default;
Pattern::PatternAttribute::~PatternAttribute() = default;

ContentBase::ContentBase() = default;
ContentBase::~ContentBase() = default;

int ContentBase::initialize(const unsigned char* data, unsigned long size)
{
    // A failed install returns its code before channel setup, so no track gets a channel from a
    // partly read file.
    MemFile file(data, size, Endian::BigEndian);
    const int rc = installContentFile(file);
    if (rc != SmfResult::Success)
        return rc;
    return setupTrackChannels();
}

int ContentBase::readChunk(MemFile& file, Chunk& chunk)
{
    unsigned char id[4];
    unsigned int size = 0;
    // An input ending inside the 8-byte chunk header, or a size larger than what remains, gives
    // BadData.
    if (file.read(id, 1, 4) != 4)
        return SmfResult::BadData;
    if (file.read(&size, 4, 1) != 1)
        return SmfResult::BadData;
    if (!fits(file, size))
        return SmfResult::BadData;
    const unsigned char* body = file.getCurrentPointer();
    if (file.seek_fromCurrent(static_cast<long>(size)) != 0)
        return SmfResult::BadData;
    // The four id bytes form one big-endian number: bytes 0x01 0x02 0x03 0x04 give 0x01020304.
    chunk.id = (static_cast<unsigned int>(id[0]) << 24) | (static_cast<unsigned int>(id[1]) << 16)
        | (static_cast<unsigned int>(id[2]) << 8) | id[3];
    chunk.size = size;
    // body points into the memory given to initialize; nothing is copied here.
    chunk.body = body;
    return SmfResult::Success;
}

int ContentBase::installContentFile(MemFile& file)
{
    for (;;) {
        Chunk chunk;
        int rc = readChunk(file, chunk);
        if (rc != SmfResult::Success)
            return rc;
        rc = installChunk(chunk.id, chunk.body, chunk.size);
        if (rc != SmfResult::Success)
            return rc;
        // End of input is tested only after a chunk was installed, so at least one chunk is always
        // read.
        if (file.eof())
            return SmfResult::Success;
    }
}

int ContentBase::installPhraseHeaderChunk(const unsigned char* body, unsigned int size)
{
    // Only the first header chunk counts; later ones are skipped with Success.
    if (m_header)
        return SmfResult::Success;
    MemFile file(body, size, Endian::BigEndian);
    unsigned short unused[2];
    std::unique_ptr<PhraseHeader> header(new PhraseHeader);
    if (file.read(unused, 2, 2) != 2 || file.read(&header->resolution, 2, 1) != 1)
        return SmfResult::MalformedChunk;
    // The name is whatever follows the first 6 bytes, so size - 6 is its length.
    file.readString(header->name, size - 6);
    m_header = std::move(header);
    return SmfResult::Success;
}

int ContentBase::installTrackAttributeChunk(const unsigned char* body, unsigned int size)
{
    MemFile file(body, size, Endian::BigEndian);
    std::unique_ptr<TrackAttribute> attribute(new TrackAttribute);
    // Three bytes are skipped; the fourth byte is the channel.
    if (file.seek_fromCurrent(3) != 0 || file.read(&attribute->channel, 1, 1) != 1)
        return SmfResult::MalformedChunk;
    m_trackAttributes.push_back(std::move(attribute));
    return SmfResult::Success;
}

int ContentBase::TrackAttribute::installPhraseChunkData(const unsigned char* body, unsigned int size)
{
    MemFile file(body, size, Endian::BigEndian);
    std::unique_ptr<PhraseAttribute> phrase(new PhraseAttribute);
    unsigned int skipped = 0;
    unsigned int nameLength = 0;
    // Layout: a 4-byte count of bytes to skip, those bytes, a 4-byte name length, the name, then a
    // 7-byte counter. Both lengths are checked against what remains before seeking or reading.
    if (file.read(&skipped, 4, 1) != 1)
        return SmfResult::MalformedChunk;
    if (!fits(file, skipped))
        return SmfResult::BadData;
    file.seek_fromCurrent(static_cast<long>(skipped));
    if (file.read(&nameLength, 4, 1) != 1)
        return SmfResult::MalformedChunk;
    if (!fits(file, nameLength))
        return SmfResult::BadData;
    file.readString(phrase->name, nameLength);
    if (readCounter(file, phrase->position) != SmfResult::Success)
        return SmfResult::MalformedChunk;
    phrases.push_back(std::move(phrase));
    return SmfResult::Success;
}

int ContentBase::installPhraseAttributeChunk(const unsigned char* body, unsigned int size)
{
    // A phrase attribute before any track attribute has no owner and fails.
    if (m_trackAttributes.empty())
        return SmfResult::BadData;
    return m_trackAttributes.back()->installPhraseChunkData(body, size);
}

int ContentBase::installPhraseChunk(const unsigned char* body, unsigned int size, bool song)
{
    std::unique_ptr<Track> track(new Track(body, size, song));
    // A track whose own parse fails is dropped, and the whole file fails with BadData.
    if (track->getResult() != SmfResult::Success)
        return SmfResult::BadData;
    m_tracks.push_back(std::move(track));
    return SmfResult::Success;
}

int ContentBase::setupTrackChannels()
{
    // Fewer than UsedTrackAttributeCount track attributes fail the file; attributes beyond that
    // count are never applied.
    if (m_trackAttributes.size() < UsedTrackAttributeCount)
        return SmfResult::BadData;
    for (unsigned short i = 0; i < UsedTrackAttributeCount; ++i) {
        const int rc = setupOneTrackChannel(i);
        if (rc != SmfResult::Success)
            return rc;
    }
    return SmfResult::Success;
}

int ContentBase::setupOneTrackChannel(unsigned short index)
{
    if (index >= m_trackAttributes.size())
        return SmfResult::BadData;
    const TrackAttribute& attribute = *m_trackAttributes[index];
    // Phrases are matched to tracks by name: a phrase naming no track is skipped, with two tracks
    // of one name only the first changes, and a track named in several attributes keeps the values
    // applied last.
    for (const std::unique_ptr<PhraseAttribute>& phrase : attribute.phrases) {
        if (Track* track = findTrack(phrase->name)) {
            track->setChannelNumber(attribute.channel);
            track->setPhraseLocationTicks(static_cast<int>(phrase->position.ticks));
        }
    }
    return SmfResult::Success;
}

unsigned short ContentBase::getTrackCount() const
{
    return static_cast<unsigned short>(m_tracks.size());
}

Track* ContentBase::getTrack(unsigned short index) const
{
    return index < m_tracks.size() ? m_tracks[index].get() : nullptr;
}

unsigned short ContentBase::getResolution() const
{
    return m_header ? m_header->resolution : 0;
}

std::string ContentBase::getName() const
{
    return m_header ? m_header->name : std::string();
}

int ContentBase::getBeatTime(unsigned int& tempo) const
{
    // The first track that answers 0 sets tempo; -1 means none did.
    for (const std::unique_ptr<Track>& track : m_tracks) {
        if (track->getBeatTime(tempo) == 0)
            return 0;
    }
    return -1;
}

Track* ContentBase::findTrack(const std::string& name) const
{
    for (const std::unique_ptr<Track>& track : m_tracks) {
        std::string trackName;
        if (track->getName(trackName) == 0 && trackName == name)
            return track.get();
    }
    return nullptr;
}

int Song::installChunk(unsigned int id, const unsigned char* body, unsigned int size)
{
    switch (id) {
    case ChunkId::PhraseHeader:
        return installPhraseHeaderChunk(body, size);
    case ChunkId::TrackAttribute:
        return installTrackAttributeChunk(body, size);
    case ChunkId::PhraseAttribute:
        return installPhraseAttributeChunk(body, size);
    case ChunkId::ChordTrack:
    case ChunkId::NoteTrack:
        // Both track kinds go through the same install; the flag marks them as a song's.
        return installPhraseChunk(body, size, true);
    default:
        return SmfResult::Success;
    }
}

int Song::setup(unsigned char)
{
    // Needs at least one track and a header; the first track takes the header's name, and the
    // scene argument is unused.
    if (m_tracks.empty() || !m_header)
        return SmfResult::BadData;
    m_tracks.front()->changeName(m_header->name);
    return SmfResult::Success;
}

int Pattern::installChunk(unsigned int id, const unsigned char* body, unsigned int size)
{
    switch (id) {
    case ChunkId::PhraseHeader:
        return installPhraseHeaderChunk(body, size);
    case ChunkId::TrackAttribute:
        return installTrackAttributeChunk(body, size);
    case ChunkId::PhraseAttribute:
        return installPhraseAttributeChunk(body, size);
    case ChunkId::PatternAttribute:
        return installPatternAttributeChunk(body, size);
    case ChunkId::ChordTrack:
    case ChunkId::NoteTrack:
        return installPhraseChunk(body, size, false);
    default:
        return SmfResult::Success;
    }
}

int Pattern::installPatternAttributeChunk(const unsigned char* body, unsigned int size)
{
    // Only the first stored pattern attribute counts; a failed one is not stored, so a later chunk
    // can still fill it.
    if (m_patternAttribute)
        return SmfResult::Success;
    MemFile file(body, size, Endian::BigEndian);
    std::unique_ptr<PatternAttribute> attribute(new PatternAttribute);
    bool failed = false;

    unsigned int skipped = 0;
    unsigned char sceneCount = 0;
    if (file.read(&skipped, 4, 1) != 1) {
        failed = true;
    } else {
        // Summed in 64 bits: skipped 0xFFFFFFFE plus 3 would wrap to 1 in 32 bits and pass the
        // check.
        if (!fits(file, static_cast<unsigned long long>(skipped) + 3))
            return SmfResult::BadData;
        file.seek_fromCurrent(static_cast<long>(skipped) + 3);
        // Each scene is two counters of 7 bytes (kind 1, ticks 4, resolution 2), so 3 scenes need
        // 42 bytes after the count.
        if (file.read(&sceneCount, 1, 1) != 1)
            failed = true;
        else if (!fits(file, static_cast<unsigned long long>(sceneCount) * 14))
            return SmfResult::BadData;
    }
    // A short counter stops the loop; begins may then hold one more entry than ends.
    for (unsigned int i = 0; !failed && i < sceneCount; ++i) {
        Counter begin;
        Counter end;
        if (readCounter(file, begin) != SmfResult::Success) {
            failed = true;
            break;
        }
        attribute->begins.push_back(begin);
        if (readCounter(file, end) != SmfResult::Success) {
            failed = true;
            break;
        }
        attribute->ends.push_back(end);
    }

    // This check and the resolution check come before the failed test, so a read failing between a
    // scene's begin and end gives InconsistentPattern rather than MalformedChunk.
    if (attribute->begins.size() != attribute->ends.size())
        return SmfResult::InconsistentPattern;
    // Every counter must carry the header's resolution; with no header read yet that is 0, so the
    // header chunk has to come first.
    const unsigned short resolution = getResolution();
    for (std::size_t i = 0; i < attribute->begins.size(); ++i) {
        if (attribute->begins[i].resolution != resolution || attribute->ends[i].resolution != resolution)
            return SmfResult::InconsistentPattern;
    }
    if (failed)
        return SmfResult::MalformedChunk;
    m_patternAttribute = std::move(attribute);
    return SmfResult::Success;
}

int Pattern::setup(unsigned char scene)
{
    if (!m_header)
        return SmfResult::BadData;
    if (!m_patternAttribute || scene >= m_patternAttribute->begins.size())
        return SmfResult::BadData;
    if (m_tracks.empty())
        return SmfResult::BadData;

    // Tracks placed at the scene's begin tick belong to the scene.
    const int begin = static_cast<int>(m_patternAttribute->begins[scene].ticks);
    unsigned int measure = 0;
    bool named = false;
    int result = 2;
    for (const std::unique_ptr<Track>& track : m_tracks) {
        if (track->getPhraseLocationTicks() != begin)
            continue;
        // The first nonzero one-measure time among the scene's tracks, empty ones included, is
        // applied to each nonempty scene track from then on.
        if (measure == 0)
            measure = track->getOneMeasureTime();
        if (track->getEndOfTrackTime() == 0)
            continue;
        // The first nonempty track takes the header's name; result stays 2 when the scene has no
        // nonempty track.
        if (!named) {
            track->changeName(m_header->name);
            named = true;
            result = 0;
        }
        if (measure != 0)
            track->setOneMeasureTime(measure);
    }
    return result;
}

const Counter* Pattern::getPatternBeginCounter(unsigned char scene) const
{
    if (!m_patternAttribute || scene >= m_patternAttribute->begins.size())
        return nullptr;
    return &m_patternAttribute->begins[scene];
}

const Counter* Pattern::getPatternEndCounter(unsigned char scene) const
{
    if (!m_patternAttribute || scene >= m_patternAttribute->ends.size())
        return nullptr;
    return &m_patternAttribute->ends[scene];
}

unsigned int Pattern::getPatternLoopCounter() const
{
    // Counts scenes; 0 when no pattern attribute was stored.
    return m_patternAttribute ? static_cast<unsigned int>(m_patternAttribute->begins.size()) : 0;
}

} // namespace SmfConverter_PLOME_M
