#pragma once
// The connectivity preferences as an observable object, so runtime settings can be bound to
// them: "netEnabled", "wireEnabled" and "officeMode" read and switch
// QVConnectivity::connectivityPreferences() (the interfaces themselves; nothing is stored here).
// Main thread, like the preferences.
#include <Platform/Base/KeyValueObserving.h>

class QVConnectivityPreferencesObject final : public Platform::KeyValueObservable {
public:
    QVConnectivityPreferencesObject();
};
