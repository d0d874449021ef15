#pragma once
// Texts of the onboarding panes: the program's table first (its translations and edition
// variants win), then the English table of the panes' own bundle, which holds the panes' texts
// that the program's table does not; a key found in neither gives QVLocalizedString's
// placeholder and report. Any thread.
#include <Platform/Base/QVError.h>

#include <string>
#include <string_view>

std::string QVBoardingLocalizedString(std::string_view key);

// What the "Error" stage tells the user about a display-device error: the cause in the table's
// words where the device framework names one the user can act on, else the error's own text.
std::string QVNexelBoardingErrorText(const QVError& error);
