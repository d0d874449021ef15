#include "CorvexKitVariant.h"

extern "C" int CorvexKitServer(void) { return 1; }
extern "C" int CorvexKitClient(void) { return 0; }
