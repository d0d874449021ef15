#include "QVEventRenderingEngine.h"

#include <Event/QVEventThreadSlice.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

namespace {

const std::vector<uint8_t>& observedTypes() {
    static const std::vector<uint8_t> types = QVEventTypesBelow255();
    return types;
}

}  // namespace

QVEventRenderingEngine::~QVEventRenderingEngine() {
    if (auto service = eventService_.lock())
        service->removeObserverForIncomingEventTypesCount(this, observedTypes().data(), uint32_t(observedTypes().size()));
}

void QVEventRenderingEngine::setEventService(const std::shared_ptr<QVEventService>& service) {
    const auto& types = observedTypes();
    if (auto previous = eventService_.lock())
        previous->removeObserverForIncomingEventTypesCount(this, types.data(), uint32_t(types.size()));
    if (service) {
        // The thread that renders the service's events wakes for each of them.
        QVRequestShortSchedulerSlice();
        service->addObserverForIncomingEventTypesCount(shared_from_this(), types.data(), uint32_t(types.size()));
    }
    eventService_ = service;
}

void QVEventRenderingEngine::setRenderingUnits(std::vector<std::shared_ptr<QVEventRenderUnit>> units) {
    renderingUnits_ = std::move(units);
    std::map<uint8_t, std::vector<std::shared_ptr<QVEventRenderUnit>>> map;
    for (const auto& unit : renderingUnits_) {
        if (!unit) continue;
        for (uint8_t type : unit->compatibleEventTypes()) map[type].push_back(unit);
    }
    eventUnitDictionary_ = std::move(map);
}

void QVEventRenderingEngine::eventServiceDidReceiveEvent(QVEventService& /*service*/, const QVEventStruct* event) {
    QVLogAssertText(Platform::RunLoop::main().isCurrent(), "[NSThread isMainThread]", "expected on mainThread");
    if (!event) return;
    if (rendering_) {
        // A unit is pausing inside an earlier event: this one waits its turn.
        if (pending_.size() >= QVEventRenderingEngineMaxPending) {
            // A move folds into the move of its type just before it; anything else (a press, a
            // release, a gesture's end) is kept.
            if (QVEventCoalesceMove(pending_.back(), *event)) return;
            log_.logError("%d events wait for rendering, keeping %@", pending_.size(), QVEventLogDescription(event));
        }
        pending_.push_back(*event);
        return;
    }
    rendering_ = true;
    route(*event);
    while (!pending_.empty()) {
        const QVEventStruct next = pending_.front();
        pending_.pop_front();
        route(next);
    }
    rendering_ = false;
}

void QVEventRenderingEngine::route(const QVEventStruct& event) {
    const auto it = eventUnitDictionary_.find(event.header.type);
    if (it == eventUnitDictionary_.end()) {
        log_.logError("No rendering units for %@", QVEventLogDescription(&event));
        return;
    }
    // A copy: a unit's pause may run code that sets new units.
    const std::vector<std::shared_ptr<QVEventRenderUnit>> units = it->second;
    for (const auto& unit : units)
        if (!unit->isEnabled()) unit->renderEvent(&event);
}
