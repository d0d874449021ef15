#pragma once
// What the "Error" stage tells the user about a display-device error: the cause in the table's
// words where the device framework names one the user can act on, else the error's own text.
// Any thread.
#include <Platform/Base/QVError.h>

#include <optional>
#include <string>

// cause: the failed step's own error behind a session's error, looked at first.
std::string QVNexelBoardingErrorText(const QVError& error, const std::optional<QVError>& cause = std::nullopt);
