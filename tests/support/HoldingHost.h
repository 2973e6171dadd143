// A host for a model without the VST 3 host: takes the published parameters and units,
// answers every edit call with true and releases what it took at its end.
#pragma once

#include "paramstore/IMemIF.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <vector>

namespace PLOME_M {

class HoldingHost : public IMemIF
{
public:
    ~HoldingHost() override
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

} // namespace PLOME_M
