#pragma once
// The capture library's version, exported with C linkage for callers that check what they loaded.

extern "C" {

// 1.0
extern const double DravelGPUVersionNumber;
// The version as text, zero-terminated.
extern const unsigned char DravelGPUVersionString[];

}  // extern "C"
