// Silence for the plug-in's audio output.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace PLOME_M {

// Silence flags for a bus of the given channel count: one bit a channel, all ones from 64 on.
Steinberg::uint64 silenceMask(Steinberg::int32 channels);

// Writes zeros to every channel of output bus 0 for the call's sample count (32- or 64-bit samples)
// and marks them silent. A call without samples, outputs or buffers writes nothing. Always kResultOk.
Steinberg::tresult writeSilence(Steinberg::Vst::ProcessData& data);

} // namespace PLOME_M
