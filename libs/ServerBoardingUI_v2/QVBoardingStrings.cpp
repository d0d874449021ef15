#include "QVBoardingStrings.h"

#include <L10n/QVLocalizedString.h>
#include <Platform/Device/JXConstants.h>

std::string QVNexelBoardingErrorText(const QVError& error) {
    if (error.domain == JXDeviceErrorDomain && error.code == JXDeviceErrorDoesNotFit)
        return QVLocalizedString("serverBoardingNexelError/doesNotFit");
    return error.description;
}
