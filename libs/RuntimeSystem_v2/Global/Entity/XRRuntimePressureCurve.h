#pragma once
// A pressure response curve: a label and its points. Built-in curves carry localisation keys as
// labels; defaults applied to a curve show them in the user's language. Thread-safe as any
// runtime system.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVPointProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

class XRRuntimePressureCurve : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVStringProperty> label() const { return label_.get(); }
    // Array of QVPointProperty; by default (0, 0) and (1, 1).
    std::shared_ptr<QVArrayProperty> dataPoints() const { return dataPoints_.get(); }

    // A string "label" entry is replaced by its localized text first, except while a copy takes
    // over the defaults of a curve whose label is localized already.
    void overrideObjectDefaultPlistValues(const QVPlistValue& dictionary) override;
    std::shared_ptr<QVRuntimeObject> copy() const override;

protected:
    void childrenDidSetUp() override;

private:
    QVRuntimeChild<QVStringProperty> label_{this, "label", QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent,
                                            std::optional<std::string>()};
    QVRuntimeChild<QVArrayProperty> dataPoints_{this, "dataPoints", [](const std::string& identifier) {
        return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
            identifier, QVRuntimePropertyTruthClient, QVRuntimePropertyStoragePersistent,
            QVRuntimeProperty::propertyClass<QVPointProperty>(),
            Platform::Plist::Value(Platform::Plist::Array{Platform::Plist::Value("{0, 0}"), Platform::Plist::Value("{1, 1}")}));
    }};
};
