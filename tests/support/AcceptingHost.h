// A host side of the parameter store that takes the published objects (and releases them) and
// answers yes to every call.
#pragma once

#include "paramstore/IMemIF.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <vector>

namespace zelktest {

class AcceptingHost : public PLOME_M::IMemIF
{
public:
    ~AcceptingHost() override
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
    bool MemIF_beginEdit(unsigned int) override { return true; }
    bool MemIF_performEdit(unsigned int, double) override { return true; }
    bool MemIF_endEdit(unsigned int) override { return true; }
    bool MemIF_setParamNormalized(unsigned int, double) override { return true; }
    bool MemIF_setDirty(unsigned char) override { return true; }

    std::vector<Steinberg::Vst::Parameter*> parameters;
    std::vector<Steinberg::Vst::Unit*> units;
};

} // namespace zelktest
