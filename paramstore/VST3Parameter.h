// Host parameter object of a published store parameter: display texts and
// plain values come from the store's conversions.
#pragma once

#include "paramstore/IMemAPI.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace PLOME_M {

class VST3Parameter : public Steinberg::Vst::Parameter
{
public:
    // store may be null; it is not owned and must outlive the object's use.
    VST3Parameter(const Steinberg::Vst::ParameterInfo& info, IMemAPI* store);
    ~VST3Parameter() override;

    void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

    unsigned int paramId() const { return m_paramId; }
    IMemAPI* memAPI() const { return m_memAPI; }

private:
    IMemAPI* m_memAPI = nullptr;
    unsigned int m_paramId = 0;
};

} // namespace PLOME_M
