#pragma once
// The onboarding panes' bundle ("ServerBoardingUIBundle.bundle" beside the small shared library
// that holds this lookup): interface files and images. Falls back to the main bundle.
#include <Platform/Base/Bundle.h>

const Platform::Bundle& QVBoardingBundle();
