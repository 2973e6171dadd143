/*
 * Judges firmware and protocol version words against the range arrays from ModelDefines.h, and
 * formats a firmware word for display. The one-argument protocol check tries the extra range first
 * and falls back to the two-argument check with the base range.
 */
#include "instrument/ModelVersionRules.h"

#include "instrument/ModelDefines.h"

namespace PLOME_M {

namespace {

unsigned versionByte(int version, int index)
{
    // Index 0 is the least significant byte: for 0x02050001, index 3 gives 2 and index 0 gives 1.
    return (static_cast<unsigned>(version) >> (8 * index)) & 0xFFu;
}

} // namespace

bool isValidFirmwareVersion(int version)
{
    // Compared most significant byte first, like a string: the first byte above its minimum
    // accepts, a byte below refuses, and equal bytes go on to the next one. A word equal to the
    // minimum is valid. Only the bytes up to the deciding one are checked against 0x7F.
    for (int i = 0; i < 4; ++i) {
        const unsigned byte = versionByte(version, 3 - i);
        const unsigned minimum = CompatibleMinimumFirmwareVersion[i];
        if (byte > 0x7F || byte < minimum)
            return false;
        if (byte > minimum)
            return true;
    }
    return true;
}

int checkProtocolVersionCompatibility(int version, const unsigned char* minimum, const unsigned char* maximum)
{
    const unsigned major = versionMajor(version);
    const unsigned minor = versionMinor(version);
    // The patch byte is never compared.
    if (major < minimum[0])
        return ProtocolVersionOlder;
    if (major > maximum[0])
        return ProtocolVersionNewer;
    if (minor < minimum[1])
        return ProtocolVersionOlder;
    if (minor > maximum[1])
        return ProtocolVersionNewer;
    return ProtocolVersionCompatible;
}

int checkProtocolVersionCompatibility(int version)
{
    const unsigned major = versionMajor(version);
    const unsigned minor = versionMinor(version);
    // A major above the extra range's maximum is newer at once. A major at or above the extra
    // minimum, with a minor at or above its minimum, is decided here. Any other word goes to the
    // base range.
    if (major >= CompatibleMinimumPlusProtocolVersion[0]) {
        if (major > CompatibleMaximumPlusProtocolVersion[0])
            return ProtocolVersionNewer;
        if (minor >= CompatibleMinimumPlusProtocolVersion[1])
            return minor > CompatibleMaximumPlusProtocolVersion[1] ? ProtocolVersionNewer : ProtocolVersionCompatible;
    }
    return checkProtocolVersionCompatibility(version, CompatibleMinimumProtocolVersion,
                                             CompatibleMaximumProtocolVersion);
}

QString convertFirmwareVersionToString(unsigned int id, int value, bool* ok)
{
    // id plays no part in the text.
    Q_UNUSED(id);
    if (!isValidFirmwareVersion(value)) {
        if (ok)
            *ok = false;
        return QString();
    }
    if (ok)
        *ok = true;
    // The major, then the minor and the patch written together with no separator between them:
    // 0x02050001 gives "2", ".", "5", "0", ".", "1", that is "2.50.1".
    return QString::number(versionByte(value, 3)) + QLatin1Char('.') + QString::number(versionByte(value, 2))
        + QString::number(versionByte(value, 1)) + QLatin1Char('.') + QString::number(versionByte(value, 0));
}

} // namespace PLOME_M
