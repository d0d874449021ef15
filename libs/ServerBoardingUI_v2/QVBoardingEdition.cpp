#include "QVBoardingEdition.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <ServerBoardingUI_v2/QVBoardingButtons.h>

namespace {
std::optional<QVBoardingEdition>& chosen() {
    static std::optional<QVBoardingEdition> edition;
    return edition;
}
}  // namespace

QVBoardingEdition QVBoardingEdition::current() {
    if (chosen()) return *chosen();
    QVBoardingEdition edition;
    edition.nexelView = NexelView();
    edition.quillonVireo = QuillonVireo();
    edition.otherProduct = !edition.nexelView && !edition.quillonVireo && !QuillonOstra();
    return edition;
}

void QVBoardingEdition::setCurrent(std::optional<QVBoardingEdition> edition) {
    chosen() = edition;
    // The buttons dress for the same edition.
    if (edition) QVBoardingButtonEdition::setCurrent(QVBoardingButtonEdition{edition->nexelView, edition->quillonVireo});
    else QVBoardingButtonEdition::setCurrent(std::nullopt);
}

std::string QVBoardingEdition::appName() const {
    if (!chosen()) return QVIdentityAppName();
    if (nexelView) return QVIdentityAppNameForIdentity(QVAppIdentityNexelView);
    if (quillonVireo) return QVIdentityAppNameForIdentity(QVAppIdentityVireo);
    return QVIdentityAppNameForIdentity(otherProduct ? QVAppIdentityPipit : QVAppIdentityOstra);
}
