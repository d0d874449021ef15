#include "DravelGPUVersion.h"

extern "C" {

const double DravelGPUVersionNumber = 1.0;
const unsigned char DravelGPUVersionString[] = "@(#)PROGRAM:DravelGPU  PROJECT:DravelGPU-1\n";

}  // extern "C"
