#include "JXFWUpdateNeededViewController.h"

JXFWUpdateNeededViewController::JXFWUpdateNeededViewController()
    : JXSetupViewController("JXFWUpdateNeededViewController") {}
