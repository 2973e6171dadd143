// The host side of the parameter store for tests: takes the published parameters and units
// and releases them when destroyed; every edit call answers `answer`.
#pragma once

#include "paramstore/IMemIF.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <vector>

namespace zelktest {

class TestHost : public PLOME_M::IMemIF
{
public:
    ~TestHost() override
    {
        for (auto* p : parameters)
            p->release();
        for (auto* u : units)
            u->release();
    }
    bool MemIF_addParameter(Steinberg::Vst::Parameter* parameter) override
    {
        parameters.push_back(parameter);
        return true;
    }
    bool MemIF_addUnit(Steinberg::Vst::Unit* unit) override
    {
        units.push_back(unit);
        return true;
    }
    bool MemIF_beginEdit(unsigned int) override { return answer; }
    bool MemIF_performEdit(unsigned int, double) override { return answer; }
    bool MemIF_endEdit(unsigned int) override { return answer; }
    bool MemIF_setParamNormalized(unsigned int, double) override { return answer; }
    bool MemIF_setDirty(unsigned char) override { return answer; }

    std::vector<Steinberg::Vst::Parameter*> parameters;
    std::vector<Steinberg::Vst::Unit*> units;
    bool answer = true; // what the host answers; the store must not care
};

} // namespace zelktest
