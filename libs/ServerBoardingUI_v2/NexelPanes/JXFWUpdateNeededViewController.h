#pragma once
// The first pane of the display product's first-time flow when the device needs a firmware
// update; fades as the set-up pane does. Main thread only.
#include <ServerBoardingUI_v2/JXSetupViewController.h>

class JXFWUpdateNeededViewController final : public JXSetupViewController {
public:
    JXFWUpdateNeededViewController();
};
