#include "QVBoardingStrings.h"

#include <L10n/QVLocalizedString.h>
#include <Platform/Device/JXConstants.h>

std::string QVNexelBoardingErrorText(const QVError& error, const std::optional<QVError>& cause) {
    for (const QVError* named : {cause ? &*cause : nullptr, &error})
        if (named && named->domain == JXDeviceErrorDomain && named->code == JXDeviceErrorDoesNotFit)
            return QVLocalizedString("serverBoardingNexelError/doesNotFit");
    return error.description;
}
