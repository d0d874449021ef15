#pragma once
// The mini window's background: a dark rounded panel with a light rim along its top edge.
// Presses on it fall through to the panel, which moves. Main thread.
#include <Platform/Kit/View.h>

class QVMiniBackgroundView final : public Platform::Kit::View {
public:
    explicit QVMiniBackgroundView(const Platform::Rect& frame);
};
