// Host interface of the parameter store: what the store tells the host.
// Implemented by the plug-in object; the store holds it, never owns it.
#pragma once

namespace Steinberg {
namespace Vst {
class Parameter;
class Unit;
} // namespace Vst
} // namespace Steinberg

namespace PLOME_M {

class IMemIF
{
public:
    virtual ~IMemIF() = default;

    // Ownership of the parameter object passes to the interface.
    virtual bool MemIF_addParameter(Steinberg::Vst::Parameter* parameter) = 0;
    // Ownership of the unit object passes to the interface.
    virtual bool MemIF_addUnit(Steinberg::Vst::Unit* unit) = 0;
    virtual bool MemIF_beginEdit(unsigned int id) = 0;
    virtual bool MemIF_performEdit(unsigned int id, double normalized) = 0;
    virtual bool MemIF_endEdit(unsigned int id) = 0;
    virtual bool MemIF_setParamNormalized(unsigned int id, double normalized) = 0;
    virtual bool MemIF_setDirty(unsigned char dirty) = 0;
};

} // namespace PLOME_M
