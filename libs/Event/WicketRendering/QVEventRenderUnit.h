#pragma once
// Base of every render unit: the event types it takes and its disabled flag. The getter of the
// flag is named isEnabled, as every caller has always read it: it returns true when the unit is
// DISABLED, and the engine skips such a unit. Main thread only.
#include <Event/QVEventStruct.h>

#include <cstdint>
#include <string>
#include <vector>

class QVEventRenderUnit {
public:
    QVEventRenderUnit() = default;
    virtual ~QVEventRenderUnit() = default;
    QVEventRenderUnit(const QVEventRenderUnit&) = delete;
    QVEventRenderUnit& operator=(const QVEventRenderUnit&) = delete;

    // The types to receive, in order; the base takes 0 to 254. Read when the engine's units are set.
    virtual std::vector<uint8_t> compatibleEventTypes() const;
    // Renders nothing here; logs an assertion when reached on a disabled unit.
    virtual void renderEvent(const QVEventStruct* event);
    // The disabled flag (true: disabled).
    bool isEnabled() const { return disabled_; }
    virtual void setDisabled(bool disabled) { disabled_ = disabled; }

    virtual const char* className() const { return "QVEventRenderUnit"; }
    // "<Class:0x…>"
    std::string description() const;

private:
    bool disabled_ = false;
};
