// Integer and double parameter tables with their conversions.
#pragma once

#include "paramstore/IMemAPI.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace PLOME_M {

// Implements IMemAPI's range, conversion, query and declaration members for integer and double
// parameters. It does not implement the current-value members (getIntCurrent, setIntCurrent and
// their double forms) or the controller assignments, so it stays abstract; MemAPI supplies those
// and wraps the rest in its lock.
class CommonMemAPI : public IMemAPI
{
public:
    // One integer parameter's record. MemAPI's setIntCurrent reads and writes current,
    // initializeParam copies initial into current, and initializeToDefault copies initial into
    // defaultValue.
    struct IntParam
    {
        int minimum = 0;
        int maximum = 0;
        int initial = 0;
        int defaultValue = 0;
        int current = 0;
        // Attribute word built from the kParam* constants, tested against the host-visible bit,
        // the kind field and the disable mask.
        int attribute = 0;
        QString units;
        QStringList path;
        // Optional conversion callbacks; each stays null unless one is passed at declaration,
        // where all four default to nullptr.
        IntToStringFunc toString = nullptr;
        IntFromStringFunc fromString = nullptr;
        IntToNormalizedFunc toNormalized = nullptr;
        IntFromNormalizedFunc fromNormalized = nullptr;
    };

    // Double counterpart of IntParam with the same field roles; MemAPI compares current for exact
    // equality when it decides whether a value changed.
    struct DblParam
    {
        double minimum = 0.0;
        double maximum = 0.0;
        double initial = 0.0;
        double defaultValue = 0.0;
        double current = 0.0;
        int attribute = 0;
        QString units;
        QStringList path;
        DblToStringFunc toString = nullptr;
        DblFromStringFunc fromString = nullptr;
        DblToNormalizedFunc toNormalized = nullptr;
        DblFromNormalizedFunc fromNormalized = nullptr;
    };

    CommonMemAPI();
    ~CommonMemAPI() override;

    // Copying is disabled: the records are held through pointers in m_intParams and m_dblParams,
    // so a copy would share them with the original.
    CommonMemAPI(const CommonMemAPI&) = delete;
    CommonMemAPI& operator=(const CommonMemAPI&) = delete;

    // Clamping rules shared by all conversions.
    static int adjustInt(const IntParam& param, int value);
    // MemAPI::setDblCurrent and setExternal apply this to every incoming value before comparing it
    // with current, so an input that maps to the stored value counts as no change.
    static double adjustDbl(const DblParam& param, double value);
    // Applied to a host-supplied normalized value before MemAPI::setExternal converts it to an
    // integer or double.
    static double adjustNormalized(double normalized);

    // True when attribute and mask share no bit: the parameter takes part.
    static bool compareDisableAttribute(int attribute, int mask);

    // Composite members that go between normalized values, display text and the stored value;
    // MemAPI overrides each one only to hold its lock around the call.
    double getNormalized(unsigned int id, bool* ok = nullptr) const override;
    bool setNormalized(unsigned int id, double normalized, bool notify, bool* ok = nullptr) override;
    QString getNumString(unsigned int id, bool* ok = nullptr) const override;
    bool setNumString(unsigned int id, const QString& text, bool notify, bool* ok = nullptr) override;
    QString convertNormalizedToString(unsigned int id, double normalized, bool* ok = nullptr) const override;
    double convertNormalizedFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    bool isIntParam(unsigned int id) const override;
    int getIntMinimum(unsigned int id, bool* ok = nullptr) const override;
    int getIntMaximum(unsigned int id, bool* ok = nullptr) const override;
    int getIntInitial(unsigned int id, bool* ok = nullptr) const override;
    int getIntDefault(unsigned int id, bool* ok = nullptr) const override;
    void setIntDefault(unsigned int id, int value, bool* ok = nullptr) override;
    double convertIntToNormalized(unsigned int id, int value, bool* ok = nullptr) const override;
    int convertIntFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const override;
    QString convertIntToString(unsigned int id, int value, bool* ok = nullptr) const override;
    int convertIntFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    bool isDblParam(unsigned int id) const override;
    double getDblMinimum(unsigned int id, bool* ok = nullptr) const override;
    double getDblMaximum(unsigned int id, bool* ok = nullptr) const override;
    double getDblInitial(unsigned int id, bool* ok = nullptr) const override;
    double getDblDefault(unsigned int id, bool* ok = nullptr) const override;
    void setDblDefault(unsigned int id, double value, bool* ok = nullptr) override;
    double convertDblToNormalized(unsigned int id, double value, bool* ok = nullptr) const override;
    double convertDblFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const override;
    QString convertDblToString(unsigned int id, double value, bool* ok = nullptr) const override;
    double convertDblFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    // Builds the integer and double type tables.
    void initialize() override;

    QList<unsigned int> getParamIDList() const override;
    // MemAPI overrides this to answer kParamStored for string parameters before deferring here.
    int getParamAttribute(unsigned int id, bool* ok = nullptr) const override;
    QString getParamUnits(unsigned int id, bool* ok = nullptr) const override;
    QString getParamName(unsigned int id, bool* ok = nullptr) const override;
    QStringList getParamPath(unsigned int id, bool* ok = nullptr) const override;

    // MemAPI's override drops any declaration without kParamStored before reaching this, and
    // records the name and host information afterwards.
    void appendIntParam(unsigned int id, int minimum, int maximum, int defaultValue, int attribute,
                        const QString& units, const QStringList& path, const QString& name,
                        IntToStringFunc toString = nullptr, IntFromStringFunc fromString = nullptr,
                        IntToNormalizedFunc toNormalized = nullptr,
                        IntFromNormalizedFunc fromNormalized = nullptr) override;
    void appendDblParam(unsigned int id, double minimum, double maximum, double defaultValue, int attribute,
                        const QString& units, const QStringList& path, const QString& name,
                        DblToStringFunc toString = nullptr, DblFromStringFunc fromString = nullptr,
                        DblToNormalizedFunc toNormalized = nullptr,
                        DblFromNormalizedFunc fromNormalized = nullptr) override;
    void appendProgramChangeParam(unsigned int id, int minimum, int maximum, int defaultValue,
                                  const QStringList& path, const QString& name, ProgramInfoFunc programCallback1,
                                  ProgramInfoFunc programCallback2, ProgramNameFunc programCallback3,
                                  IntToStringFunc toString = nullptr,
                                  IntFromStringFunc fromString = nullptr) override;
    void appendBypassParam(unsigned int id, const QStringList& path, const QString& name,
                           IntToStringFunc toString = nullptr, IntFromStringFunc fromString = nullptr) override;

protected:
    // Record of an id that passes the type test, else null.
    const IntParam* intRecord(unsigned int id) const;
    // Non-const overload for callers that write to the record, such as MemAPI::setIntCurrent; same
    // null rule.
    IntParam* intRecord(unsigned int id);
    const DblParam* dblRecord(unsigned int id) const;
    DblParam* dblRecord(unsigned int id);

    // Clamps a 64-bit integer into the parameter's range.
    static int adjustIntWide(const IntParam& param, qint64 value);

    // MemAPI::initialize sizes its string table to m_maxId + 1 and indexes it by id, so every
    // string id has to be noted here when declared, as appendStrParam does.
    void noteDeclaredId(unsigned int id);

    QList<unsigned int> m_idList;
    // Upper bound of the declared ids; tables indexed by id need m_maxId + 1 entries.
    unsigned int m_maxId = 0;
    // Records keyed by id. MemAPI reads the attribute through these directly once its type tests
    // pass, and iterates them for the stream and the bulk resets.
    QHash<unsigned int, IntParam*> m_intParams;
    QHash<unsigned int, DblParam*> m_dblParams;
    std::vector<bool> m_isIntTable;
    std::vector<bool> m_isDblTable;
    QHash<unsigned int, ProgramInfoFunc> m_programCallbacks1;
    QHash<unsigned int, ProgramInfoFunc> m_programCallbacks2;
    QHash<unsigned int, ProgramNameFunc> m_programCallbacks3;
    bool m_typeTablesBuilt = false;
};

} // namespace PLOME_M
