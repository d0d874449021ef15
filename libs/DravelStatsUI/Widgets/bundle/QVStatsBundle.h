#pragma once
// The statistics window's bundle ("DravelStatsUIBundle.bundle" beside its small shared part): its
// interface file. The window's code stays static with the rest of the application. Falls back to
// the main bundle when there is none beside it.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVStatsBundle();
