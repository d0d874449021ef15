#pragma once
// Lets go of replayed input when the event service's channel disconnects: the pen unit's open
// stroke ends (up, proximity leaving) and the posting center releases held keys, modifiers but
// caps lock, buttons and a cursor it hid. Observes the service's incoming side under the end
// sentinel's type, which is never delivered as an event, only to hear the connection notices.
// Main thread only.
#include <Event/QVEventService.h>
#include <Event/QVEventServiceObserver.h>
#include <Event/QVPenUnit.h>

#include <memory>

class QVHeldInputReleaser final : public QVEventServiceObserver {
public:
    explicit QVHeldInputReleaser(std::weak_ptr<QVPenUnit> penUnit) : penUnit_(std::move(penUnit)) {}

    // Adds a releaser for the pen unit to the service; the service keeps it.
    static std::shared_ptr<QVHeldInputReleaser> observe(QVEventService& service, std::weak_ptr<QVPenUnit> penUnit);

    bool respondsToSelector(QVEventServiceSelector selector) const override {
        return selector == QVEventServiceSelector::didReceiveEvent;
    }
    void eventServiceDidReceiveEvent(QVEventService& /*service*/, const QVEventStruct* /*event*/) override {}
    void eventServiceDidDisconnect(QVEventService& service) override;
    const char* className() const override { return "QVHeldInputReleaser"; }

private:
    std::weak_ptr<QVPenUnit> penUnit_;
};
