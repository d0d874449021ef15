#include "XRRuntimePressureCurve.h"

#include "../XRAssertChildren.h"

#include <L10n/QVLocalizedString.h>

namespace {

// Copies made on this thread: their labels are display texts, not localisation keys, and looking
// them up again would turn them into missing-key placeholders.
thread_local int copiesInProgress = 0;

}  // namespace

std::shared_ptr<QVRuntimeObject> XRRuntimePressureCurve::copy() const {
    ++copiesInProgress;
    auto result = QVRuntimeSystem::copy();
    --copiesInProgress;
    return result;
}

void XRRuntimePressureCurve::overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) {
    if (copiesInProgress == 0 && dictionary && dictionary->dictionary()) {
        if (const auto* labelEntry = dictionary->find("label"); labelEntry && labelEntry->string()) {
            Platform::Plist::Value localized = *dictionary;
            (*localized.dictionary())["label"] = Platform::Plist::Value(QVLocalizedStringHere(*labelEntry->string(), ""));
            QVRuntimeSystem::overrideObjectDefaultPlistValues(localized);
            return;
        }
    }
    QVRuntimeSystem::overrideObjectDefaultPlistValues(dictionary);
}

void XRRuntimePressureCurve::childrenDidSetUp() {
    XRAssertChildrenNotNil(*this, label_, dataPoints_);
}
