// Shared pieces of the Import page tests: the emulated instrument's song and pattern lists
// ("Song 000", "Pattern 000", ...) and the wait for the model's list of one kind.
#pragma once

#include "tests/ui/UiTestSupport.h"

#include <string>
#include <vector>

namespace uitest {

inline std::vector<std::string> numberedNames(const char* stem, int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(QString::asprintf("%s %03d", stem, i).toStdString());
    return names;
}

class ImportDeviceTest : public UiDeviceTest
{
protected:
    void setContentLists(int songs, int patterns)
    {
        PLOME_M::driver::InstrumentSettings s;
        ASSERT_TRUE(control->instrumentSettings(deviceId, s));
        s.songNames = numberedNames("Song", songs);
        s.patternNames = numberedNames("Pattern", patterns);
        ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
    }

    // The model is idle with a list of n entries of this kind.
    bool waitList(ContentType type, int n, int timeoutMs = DefaultWaitMs)
    {
        return pumpUntil([&] {
            return model->communicationState() == Idle && model->contentListType() == type
                && model->contentList().size() == n;
        }, timeoutMs);
    }
};

} // namespace uitest
