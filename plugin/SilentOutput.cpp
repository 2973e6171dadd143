/*
 * Fills output bus 0 with zeros and sets its silence flags, so a process call can hand the host a
 * quiet block.
 */
#include "plugin/SilentOutput.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace PLOME_M {

uint64 silenceMask(int32 channels)
{
    if (channels <= 0)
        return 0;
    // Shifting a 64-bit one by 64 or more is undefined, so 64 channels and up get every bit set;
    // below that, 3 channels give (1 << 3) - 1 = 0b111.
    if (channels >= 64)
        return ~uint64(0);
    return (uint64(1) << channels) - 1;
}

tresult writeSilence(ProcessData& data)
{
    if (data.numSamples <= 0 || data.numOutputs <= 0 || !data.outputs)
        return kResultOk;
    AudioBusBuffers& bus = data.outputs[0];
    // A bus without channels has nothing to write, and its flags are cleared rather than left at
    // the host's value.
    if (bus.numChannels <= 0) {
        bus.silenceFlags = 0;
        return kResultOk;
    }
    // The byte count of each memset is this many samples of the buffer's sample type.
    const size_t samples = static_cast<size_t>(data.numSamples);
    if (data.symbolicSampleSize == kSample32) {
        if (!bus.channelBuffers32)
            return kResultOk;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (bus.channelBuffers32[c])
                std::memset(bus.channelBuffers32[c], 0, samples * sizeof(Sample32));
        }
    } else if (data.symbolicSampleSize == kSample64) {
        if (!bus.channelBuffers64)
            return kResultOk;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (bus.channelBuffers64[c])
                std::memset(bus.channelBuffers64[c], 0, samples * sizeof(Sample64));
        }
    }
    bus.silenceFlags = silenceMask(bus.numChannels);
    return kResultOk;
}

} // namespace PLOME_M
