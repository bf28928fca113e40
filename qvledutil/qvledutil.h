#pragma once

// The device utility library's exports (C linkage, the C calling convention). A device kind is
// 1 for the Q7B family and 2 for the family that FindQ6TDeviceType divides further (1 Q7A,
// 2 Q6T). Results are nonzero for yes or success.

#ifdef _WIN32
#define QVLEDUTIL_EXPORT __declspec(dllexport)
#else
#define QVLEDUTIL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QVLEDUTIL_EXPORT int FindDevice(int kind);
QVLEDUTIL_EXPORT unsigned char FindQ6TDeviceType(void);
QVLEDUTIL_EXPORT int GetDeviceCOMPort(int kind, char* buffer, int size);
QVLEDUTIL_EXPORT int ConnectToDevice(int kind);
QVLEDUTIL_EXPORT int DeviceConnected(int kind);
QVLEDUTIL_EXPORT int WriteToDevice(int kind, const char* text, int length);
QVLEDUTIL_EXPORT int DataReceivedFromDevice(int kind);
QVLEDUTIL_EXPORT int ReadFromDevice(int kind, char* buffer, int count);
QVLEDUTIL_EXPORT int DisConnectFromDevice(int kind);
QVLEDUTIL_EXPORT int ResetDeviceCOMPort(int kind);
}

using QvFindDeviceFn = int (*)(int);
using QvFindQ6TDeviceTypeFn = unsigned char (*)();
using QvGetDeviceCOMPortFn = int (*)(int, char*, int);
using QvConnectToDeviceFn = int (*)(int);
using QvDeviceConnectedFn = int (*)(int);
using QvWriteToDeviceFn = int (*)(int, const char*, int);
using QvDataReceivedFromDeviceFn = int (*)(int);
using QvReadFromDeviceFn = int (*)(int, char*, int);
using QvDisConnectFromDeviceFn = int (*)(int);
using QvResetDeviceCOMPortFn = int (*)(int);
