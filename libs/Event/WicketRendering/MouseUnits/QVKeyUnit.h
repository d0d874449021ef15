#pragma once
// Replays the tablet's keys (type 44) through the key poster: a key with its state, or, with key
// code 0xFFFF, modifiers pressed (state 0) or released in the order option, command, control,
// shift, caps lock, 0.05 s apart. Main thread only.
#include <Event/QVWicketEventRenderUnit.h>

class QVKeyUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {QVEventKey}; }
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVKeyUnit"; }

private:
    QVLogThrottle log_;
};

// Replays key combinations (type 45): the modifiers pressed in the order command, option, shift,
// control, caps lock, the key down and up, the modifiers released in the same order; its pauses
// (interval 0) only let the run loop take what is pending. Main thread only.
class QVKeyComboUnit : public QVWicketEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {QVEventKeyCombo}; }
    void renderEvent(const QVEventStruct* event) override;
    double sleepBetweenEventPostTimeInterval() const override { return 0.0; }
    const char* className() const override { return "QVKeyComboUnit"; }
};
