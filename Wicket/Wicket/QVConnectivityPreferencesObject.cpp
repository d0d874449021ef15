#include "QVConnectivityPreferencesObject.h"

#include <CorvexKit/QVConnectivity.h>

QVConnectivityPreferencesObject::QVConnectivityPreferencesObject() {
    using Platform::BoxedValue;
    const auto preferences = []() -> QVConnectivity& { return QVConnectivity::connectivityPreferences(); };
    defineKey("netEnabled", [preferences] { return BoxedValue(preferences().netEnabled()); },
              [preferences](const BoxedValue& value) { preferences().setNetEnabled(value.boolValue().value_or(false)); });
    defineKey("wireEnabled", [preferences] { return BoxedValue(preferences().wireEnabled()); },
              [preferences](const BoxedValue& value) { preferences().setWireEnabled(value.boolValue().value_or(false)); });
    defineKey("officeMode", [preferences] { return BoxedValue(preferences().officeMode()); },
              [preferences](const BoxedValue& value) { preferences().setOfficeMode(value.boolValue().value_or(false)); });
}
