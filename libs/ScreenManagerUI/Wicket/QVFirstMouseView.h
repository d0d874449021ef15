#pragma once
// A view that takes the first click in an inactive window.
#include <Platform/Kit/View.h>

class QVFirstMouseView : public Platform::Kit::View {
public:
    using View::View;
    bool acceptsFirstMouse() const override { return true; }
};
