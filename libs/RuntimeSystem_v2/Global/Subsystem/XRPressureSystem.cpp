#include "XRPressureSystem.h"

#include "../XRAssertChildren.h"
#include "../XRResources.h"

std::shared_ptr<QVArrayProperty> XRPressureSystem::makeRepository(const std::string& identifier) {
    auto curves = XRReadResourcePlist("XRPressureCurve.default", Platform::Plist::Type::Array);
    if (!curves) QVLogError("Missing default pressure curves");
    return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        identifier, kClient, kPersistent, QVRuntimeSystem::systemClass<XRRuntimePressureCurve>(), curves);
}

std::shared_ptr<XRRuntimePressureCurve> XRPressureSystem::activePressureCurve() const {
    const int64_t index = activePressureCurveIndex()->value();
    if (index == XRNotFound) return customPressureCurve();
    const auto curves = pressureCurveRepository()->value();
    if (!curves || curves->empty()) return nullptr;
    const auto& chosen = index >= 0 && uint64_t(index) < curves->size() ? (*curves)[size_t(index)] : curves->front();
    return std::dynamic_pointer_cast<XRRuntimePressureCurve>(chosen);
}

void XRPressureSystem::setActivePressureCurve(const std::shared_ptr<XRRuntimePressureCurve>& curve) {
    int64_t index = XRNotFound;
    if (const auto curves = pressureCurveRepository()->value(); curves && curve) {
        for (size_t i = 0; i < curves->size(); ++i) {
            if ((*curves)[i] && (*curves)[i]->isEqual(*curve)) {
                index = int64_t(i);
                break;
            }
        }
    }
    activePressureCurveIndex()->setValue(index);
}

void XRPressureSystem::childrenDidSetUp() {
    if (auto repository = pressureCurveRepository()) repository->setReadOnly(true);
    XRAssertChildrenNotNil(*this, smoothingEnabled_, smoothingFactor_, lastRawPressure_, lastSmoothedPressure_,
                           activePressureCurveIndex_, pressureCurveRepository_, customPressureCurve_);
}
