#pragma once
// Images and property lists of the selection windows, from the main bundle's resources. Main
// thread.
#include <QImage>

#include <string>

// The image "<name>.png"; a null image when missing.
QImage QVImageNamed(const std::string& name);
