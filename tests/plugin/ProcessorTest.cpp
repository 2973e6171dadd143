/*
 * Tests writeSilence and silenceMask, which zero VST3 output buses and set per-channel silence
 * flags for 32- and 64-bit samples. It also tests Processor::monoProcess, which runs a stereo pass
 * and folds it into one channel, and ProcessorEventList, which groups events by sample position.
 * OutputBus owns channel storage prefilled with 0.75 and wires its pointers into an
 * AudioBusBuffers, so a test can tell zeroed, untouched and flagged output apart. Halves stands in
 * for a real processor and gives a fixed stereo output whose mono mix is easy to predict.
 */
#include "plugin/Processor.h"
#include "plugin/SilentOutput.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

template <typename Sample>
struct OutputBus
{
    // 0.75 is nonzero and exact in both float and double, so untouched can compare samples
    // exactly.
    OutputBus(int channels, int samples)
        : data(static_cast<size_t>(channels), std::vector<Sample>(static_cast<size_t>(samples), 0.75))
    {
        // The pointers are taken after data is fully built; resizing data afterwards would leave
        // them dangling.
        for (auto& channel : data)
            pointers.push_back(channel.data());
        buffers.numChannels = channels;
        buffers.silenceFlags = 0;
        setPointers(buffers, pointers.data());
    }
    // Overloading on the pointer type sets only the channel field that matches Sample.
    static void setPointers(AudioBusBuffers& b, float** p) { b.channelBuffers32 = p; }
    static void setPointers(AudioBusBuffers& b, double** p) { b.channelBuffers64 = p; }

    bool allZero() const
    {
        for (const auto& channel : data)
            for (Sample s : channel)
                if (s != 0)
                    return false;
        return true;
    }
    bool untouched() const
    {
        for (const auto& channel : data)
            for (Sample s : channel)
                if (s != Sample(0.75))
                    return false;
        // The flags must still be 0 as well, so a call that only sets flags counts as touching the
        // bus.
        return buffers.silenceFlags == 0;
    }

    std::vector<std::vector<Sample>> data;
    std::vector<Sample*> pointers;
    AudioBusBuffers buffers;
};

// Only the sample size, count and outputs are set; every other field keeps what ProcessData's
// constructor gives it.
ProcessData processData(AudioBusBuffers* outputs, int32 numOutputs, int32 samples, int32 size)
{
    ProcessData d;
    d.symbolicSampleSize = size;
    d.numSamples = samples;
    d.numOutputs = numOutputs;
    d.outputs = outputs;
    return d;
}

class Halves : public PLOME_M::Processor
{
public:
    void setSampleRate(double) override {}
    // Writes left[i] = i and right[i] = 1, so the mono average at i is (i + 1) / 2: 0.5 at 0, 2.0
    // at 3 and 4.0 at 7.
    void stereoProcess(int count, float* left, float* right, bool*, bool flag) override
    {
        ++calls;
        lastFlag = flag;
        for (int i = 0; i < count; ++i) {
            left[i] = float(i);
            right[i] = 1.0f;
        }
    }
    int calls = 0;
    bool lastFlag = false;
};

} // namespace

TEST(SilentOutput, WritesZerosAndSilenceFlagsFor32And64BitSamples)
{
    OutputBus<float> out32(2, 256);
    ProcessData d32 = processData(&out32.buffers, 1, 256, kSample32);
    EXPECT_EQ(PLOME_M::writeSilence(d32), kResultOk);
    EXPECT_TRUE(out32.allZero());
    // Two channels give a mask with bits 0 and 1 set, which is 3.
    EXPECT_EQ(out32.buffers.silenceFlags, 3u);

    OutputBus<double> out64(2, 256);
    ProcessData d64 = processData(&out64.buffers, 1, 256, kSample64);
    EXPECT_EQ(PLOME_M::writeSilence(d64), kResultOk);
    EXPECT_TRUE(out64.allZero());
    EXPECT_EQ(out64.buffers.silenceFlags, 3u);
}

TEST(SilentOutput, FlushCallsAndMissingBuffersWriteNothing)
{
    OutputBus<float> out(2, 16);
    // numSamples 0 marks a parameter flush, so no sample or flag may change.
    ProcessData flush = processData(&out.buffers, 1, 0, kSample32); // parameter flush
    EXPECT_EQ(PLOME_M::writeSilence(flush), kResultOk);
    EXPECT_TRUE(out.untouched());

    ProcessData noOutputs = processData(&out.buffers, 0, 16, kSample32);
    EXPECT_EQ(PLOME_M::writeSilence(noOutputs), kResultOk);
    EXPECT_TRUE(out.untouched());

    // A null outputs array and null channel pointers must be tolerated; only the result is
    // checked, since there is nothing to write into.
    ProcessData nullOutputs = processData(nullptr, 1, 16, kSample32);
    EXPECT_EQ(PLOME_M::writeSilence(nullOutputs), kResultOk);

    AudioBusBuffers noBuffers;
    noBuffers.numChannels = 2;
    noBuffers.channelBuffers32 = nullptr;
    ProcessData nullBuffers = processData(&noBuffers, 1, 16, kSample32);
    EXPECT_EQ(PLOME_M::writeSilence(nullBuffers), kResultOk);
}

TEST(SilentOutput, MaskCoversEveryChannelUpTo64AndBeyond)
{
    EXPECT_EQ(PLOME_M::silenceMask(0), 0u);
    EXPECT_EQ(PLOME_M::silenceMask(1), 1u);
    // silenceMask(n) sets the low n bits; from 64 channels upward all 64 bits are set, with no
    // shift past the width of the type.
    EXPECT_EQ(PLOME_M::silenceMask(31), 0x7FFFFFFFu);
    EXPECT_EQ(PLOME_M::silenceMask(32), 0xFFFFFFFFull);
    EXPECT_EQ(PLOME_M::silenceMask(63), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(PLOME_M::silenceMask(64), ~0ull);
    EXPECT_EQ(PLOME_M::silenceMask(100), ~0ull);

    OutputBus<float> wide(64, 8);
    ProcessData d = processData(&wide.buffers, 1, 8, kSample32);
    EXPECT_EQ(PLOME_M::writeSilence(d), kResultOk);
    EXPECT_TRUE(wide.allZero());
    EXPECT_EQ(wide.buffers.silenceFlags, ~0ull);
}

TEST(Processor, MonoProcessAveragesBothChannelsAndIgnoresEmptyCounts)
{
    Halves p;
    std::vector<float> out(8, -1.0f);
    // Counts of zero and below return before stereoProcess, so out keeps its -1 values.
    p.monoProcess(0, out.data(), nullptr, true);
    p.monoProcess(-5, out.data(), nullptr, true);
    EXPECT_EQ(p.calls, 0);
    EXPECT_EQ(out[0], -1.0f);

    p.monoProcess(4, out.data(), nullptr, true);
    EXPECT_EQ(p.calls, 1);
    EXPECT_TRUE(p.lastFlag);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[3], 2.0f);
    // Only count samples are written, so out[4] keeps -1.
    EXPECT_EQ(out[4], -1.0f);

    // Eight samples exceed the four of the previous call, so the larger block must still be
    // processed in full.
    p.monoProcess(8, out.data(), nullptr, false); // a larger block grows the work buffers
    EXPECT_EQ(out[7], 4.0f);
}

TEST(ProcessorEventList, EventsKeepPositionOrderAndAddingOrder)
{
    static const unsigned char sysex[] = {0xF0, 0x7E, 0xF7};
    PLOME_M::ProcessorEventList list;
    list.appendNoteOff(10, 1, 60, 0.5f, 7);
    // Added after position 10, position 0 still comes first, because the events are keyed by
    // position.
    list.appendBinaryData(0, 3, sysex);
    list.appendNoteOn(10, 1, 62, 0.8f, 8, 0.25f);
    list.appendAllNotesOff(5);

    // Four events share three positions, so the list holds three groups.
    ASSERT_EQ(list.events.size(), 3u);
    auto it = list.events.begin();
    EXPECT_EQ(it->first, 0);
    EXPECT_EQ(it->second.at(0).kind, PLOME_M::ProcessorEvent::BinaryData);
    EXPECT_EQ(it->second.at(0).data, sysex);
    EXPECT_EQ((++it)->first, 5);
    EXPECT_EQ(it->second.at(0).kind, PLOME_M::ProcessorEvent::AllNotesOff);
    const auto& at10 = (++it)->second;
    ASSERT_EQ(at10.size(), 2u);
    EXPECT_EQ(at10[0].kind, PLOME_M::ProcessorEvent::NoteOff);
    // Within one position, the note-off added first stays ahead of the later note-on.
    EXPECT_EQ(at10[1].kind, PLOME_M::ProcessorEvent::NoteOn);
    EXPECT_EQ(at10[1].pitch, 62);
    EXPECT_EQ(at10[1].tuning, 0.25f);
}
