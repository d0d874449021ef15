#pragma once
// The USB cable picture of the preferences' debug tab, drawn from vectors at the screen's scale:
// a cable coming in from the left into a USB-C plug, in the program's quiet greys.
#include <QPixmap>
#include <QSize>

QPixmap QVUSBCablePicture(QSize points, qreal devicePixelRatio);
