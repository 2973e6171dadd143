// Abstract interface of the parameter store, the attribute word and the
// conversion callback types.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace PLOME_M {

// Attribute word of integer and double parameters.
constexpr int kParamHostVisible = 0x1;      // publish to the host (with kParamStored and a kind)
constexpr int kParamStored = 0x2;           // enter in the store; without it a declaration does nothing
constexpr int kParamStepMask = 0xF0;        // step field
// Stepped is matched against the whole step field: 0x20 alone qualifies and 0x30 does not. Any
// other field leaves stepCount unset by the declaration.
constexpr int kParamStepped = 0x20;         // step field value: stepped, step count maximum - minimum
// The kind field is compared as one value. MemAPI publishes an integer parameter only for exactly
// one of the five kinds below, and a double only for read-only, automate or hidden. A combined
// field such as 0x300 stores the parameter but never shows it to the host.
constexpr int kParamKindMask = 0xFF00;      // kind field: selects the host flags
// Read-only and hidden both reach the host as read-only plus hidden.
constexpr int kParamKindReadOnly = 0x100;
// Reaches the host as can-automate; these parameters are handed to the host ahead of all other
// kinds.
constexpr int kParamKindAutomate = 0x200;
constexpr int kParamKindHidden = 0x400;
// Integer only. When published, the parameter also becomes the program list of the unit its path
// leads to, if that unit has none yet.
constexpr int kParamKindProgramChange = 0x800;
// Integer only; reaches the host as bypass plus can-automate.
constexpr int kParamKindBypass = 0x1000;

// Answer of the id lookups that find nothing.
constexpr unsigned int InvalidParamID = 0xFFFFFFFFu;

// Conversion callbacks of integer parameters.
using IntToStringFunc = QString (*)(unsigned int id, int value, bool* ok);
using IntFromStringFunc = int (*)(unsigned int id, const QString& text, bool* ok);
using IntToNormalizedFunc = double (*)(unsigned int id, int value, bool* ok);
using IntFromNormalizedFunc = int (*)(unsigned int id, double normalized, bool* ok);

// Conversion callbacks of double parameters.
using DblToStringFunc = QString (*)(unsigned int id, double value, bool* ok);
using DblFromStringFunc = double (*)(unsigned int id, const QString& text, bool* ok);
using DblToNormalizedFunc = double (*)(unsigned int id, double value, bool* ok);
using DblFromNormalizedFunc = double (*)(unsigned int id, double normalized, bool* ok);

// Program-list callbacks of program-change parameters (kept, not used by the store).
using ProgramInfoFunc = bool (*)(unsigned int id, int index, QString* first, QString* second);
using ProgramNameFunc = bool (*)(unsigned int id, int index, QString* name);

// Every "ok" argument is an optional success flag; null is allowed.
class IMemAPI
{
public:
    virtual ~IMemAPI() = default;

    virtual double getNormalized(unsigned int id, bool* ok = nullptr) const = 0;
    virtual bool setNormalized(unsigned int id, double normalized, bool notify, bool* ok = nullptr) = 0;
    virtual QString getNumString(unsigned int id, bool* ok = nullptr) const = 0;
    virtual bool setNumString(unsigned int id, const QString& text, bool notify, bool* ok = nullptr) = 0;
    virtual QString convertNormalizedToString(unsigned int id, double normalized, bool* ok = nullptr) const = 0;
    virtual double convertNormalizedFromString(unsigned int id, const QString& text, bool* ok = nullptr) const = 0;

    virtual bool isIntParam(unsigned int id) const = 0;
    virtual int getIntMinimum(unsigned int id, bool* ok = nullptr) const = 0;
    virtual int getIntMaximum(unsigned int id, bool* ok = nullptr) const = 0;
    virtual int getIntInitial(unsigned int id, bool* ok = nullptr) const = 0;
    virtual int getIntDefault(unsigned int id, bool* ok = nullptr) const = 0;
    // In MemAPI, answers 0 with ok false when id is not an integer parameter.
    virtual int getIntCurrent(unsigned int id, bool* ok = nullptr) const = 0;
    virtual void setIntDefault(unsigned int id, int value, bool* ok = nullptr) = 0;
    // In MemAPI, returns true only when the adjusted value differs from current and was stored; an
    // unknown id or an unchanged value returns false.
    virtual bool setIntCurrent(unsigned int id, int value, bool notify, bool* ok = nullptr) = 0;
    virtual double convertIntToNormalized(unsigned int id, int value, bool* ok = nullptr) const = 0;
    virtual int convertIntFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const = 0;
    virtual QString convertIntToString(unsigned int id, int value, bool* ok = nullptr) const = 0;
    virtual int convertIntFromString(unsigned int id, const QString& text, bool* ok = nullptr) const = 0;

    virtual bool isDblParam(unsigned int id) const = 0;
    virtual double getDblMinimum(unsigned int id, bool* ok = nullptr) const = 0;
    virtual double getDblMaximum(unsigned int id, bool* ok = nullptr) const = 0;
    virtual double getDblInitial(unsigned int id, bool* ok = nullptr) const = 0;
    virtual double getDblDefault(unsigned int id, bool* ok = nullptr) const = 0;
    virtual double getDblCurrent(unsigned int id, bool* ok = nullptr) const = 0;
    virtual void setDblDefault(unsigned int id, double value, bool* ok = nullptr) = 0;
    // Same contract as setIntCurrent, with exact double comparison.
    virtual bool setDblCurrent(unsigned int id, double value, bool notify, bool* ok = nullptr) = 0;
    virtual double convertDblToNormalized(unsigned int id, double value, bool* ok = nullptr) const = 0;
    virtual double convertDblFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const = 0;
    virtual QString convertDblToString(unsigned int id, double value, bool* ok = nullptr) const = 0;
    virtual double convertDblFromString(unsigned int id, const QString& text, bool* ok = nullptr) const = 0;

    // MemAPI runs this once: later calls return at once, and only units and parameters declared
    // before the first call reach the host.
    virtual void initialize() = 0;

    virtual QList<unsigned int> getParamIDList() const = 0;
    virtual int getParamAttribute(unsigned int id, bool* ok = nullptr) const = 0;
    virtual QString getParamUnits(unsigned int id, bool* ok = nullptr) const = 0;
    virtual QString getParamName(unsigned int id, bool* ok = nullptr) const = 0;
    virtual QStringList getParamPath(unsigned int id, bool* ok = nullptr) const = 0;

    // MemAPI ignores a declaration whose attribute lacks kParamStored. The last element of path is
    // the host title, and the elements before it name the unit chain.
    virtual void appendIntParam(unsigned int id, int minimum, int maximum, int defaultValue, int attribute,
                                const QString& units, const QStringList& path, const QString& name,
                                IntToStringFunc toString = nullptr, IntFromStringFunc fromString = nullptr,
                                IntToNormalizedFunc toNormalized = nullptr,
                                IntFromNormalizedFunc fromNormalized = nullptr) = 0;
    virtual void appendDblParam(unsigned int id, double minimum, double maximum, double defaultValue, int attribute,
                                const QString& units, const QStringList& path, const QString& name,
                                DblToStringFunc toString = nullptr, DblFromStringFunc fromString = nullptr,
                                DblToNormalizedFunc toNormalized = nullptr,
                                DblFromNormalizedFunc fromNormalized = nullptr) = 0;
    virtual void appendProgramChangeParam(unsigned int id, int minimum, int maximum, int defaultValue,
                                          const QStringList& path, const QString& name,
                                          ProgramInfoFunc programCallback1, ProgramInfoFunc programCallback2,
                                          ProgramNameFunc programCallback3, IntToStringFunc toString = nullptr,
                                          IntFromStringFunc fromString = nullptr) = 0;
    // Takes no range, units or attribute; the implementation chooses them.
    virtual void appendBypassParam(unsigned int id, const QStringList& path, const QString& name,
                                   IntToStringFunc toString = nullptr, IntFromStringFunc fromString = nullptr) = 0;

    // In MemAPI, controller must be 0..119 and channel -1..15, or the call is ignored. Channel -1
    // serves lookups on any channel that has no assignment of its own, and a later assignment to
    // the same pair replaces the earlier one.
    virtual void assignControlChangeParam(unsigned int id, int controller, int channel) = 0;
    // Same channel rules as assignControlChangeParam, with one id per channel.
    virtual void assignAfterTouchParam(unsigned int id, int channel) = 0;
    virtual void assignPitchBendParam(unsigned int id, int channel) = 0;
};

} // namespace PLOME_M
