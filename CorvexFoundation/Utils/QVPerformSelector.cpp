#include "QVPerformSelector.h"

#include "QVFirstTimeKeys.h"
#include "QVLog.h"
#include "QVWeakObserverWrapper.h"

QVSelectorTarget::~QVSelectorTarget() = default;

QVSelectorTarget::Method QVSelectorTarget::methodForSelector(std::string_view) {
    return {};
}

std::string QVSelectorTarget::description() const {
    return QVStringWithFormat("<%@: %p>", QVClassName(typeid(*this)), static_cast<const void*>(this));
}

void QVPerformSelector(QVSelectorTarget* target, std::string_view selector, const std::any& object) {
    if (auto method = target ? target->methodForSelector(selector) : QVSelectorTarget::Method{}) {
        method(object);
        return;
    }
    // Once per class and selector: a control wired to nothing must not log at every use.
    const std::string cls = target ? QVClassName(typeid(*target)) : std::string("(null)");
    if (QVLogFirstTimeFor(QVStringWithFormat("doesnt respond %@ %@", cls, selector)))
        QVLogError("target: %@ doesnt respond to %@", target, selector);
}
