// The model's parameter ids, without Qt, for whoever only needs the numbers.
#pragma once

namespace PLOME_M {

// Parameter ids. 0 to 8 are run-time state, never stored with a project or file.
enum ModelParameterId : unsigned int {
    kAutomaticSendReceive = 0,
    kConnectionState = 1,
    kCommunicationState = 2,
    kCommunicationResult = 3,
    kStatusMessageResult = 4,
    kFirmwareVersion = 5,
    kGeneralEditFlag = 6,
    kPerformanceDataEditFlag = 7,
    kGeneralEditFlagForApp = 8,
    kFileFormatVersion = 1000,
    kDeviceName = 1001,
    kProtocolVersion = 1002,
    kPerformanceName = 1003,
    kPerformanceDataAcquisitionDate = 1004,
    kPerformanceEditBufferData = 1005,
};

} // namespace PLOME_M
