// Firmware and protocol version rules of the instrument.
#pragma once

#include <QString>

namespace PLOME_M {

// Firmware word (four bytes, most significant first) against CompatibleMinimumFirmwareVersion.
bool isValidFirmwareVersion(int version);

// Major and minor of a version word against a range given as three-byte arrays (major first):
// ProtocolVersionCompatible, ProtocolVersionNewer or ProtocolVersionOlder (ModelDefines.h).
int checkProtocolVersionCompatibility(int version, const unsigned char* minimum, const unsigned char* maximum);

// The rule for a stored protocol version: 1.0.x, 1.1.x and 2.0.x are compatible.
int checkProtocolVersionCompatibility(int version);

// Display text of a firmware word ("2.50.1" for 02 05 00 01); empty and *ok false when invalid.
QString convertFirmwareVersionToString(unsigned int id, int value, bool* ok);

} // namespace PLOME_M
