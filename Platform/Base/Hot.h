#pragma once
// QV_HOT marks a function that every wake-up of an idle link runs (a pulse, a pulse back, their
// receipt). The compiler lays such functions out together, so a wake-up touches a few pages of
// code instead of one page for nearly every call: on a virtual machine a cold page costs more
// than the work done on it.
#if defined(__GNUC__)
#define QV_HOT __attribute__((hot))
#else
#define QV_HOT
#endif
