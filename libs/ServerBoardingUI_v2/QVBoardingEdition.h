#pragma once
// The product edition the onboarding panes dress for: the display product, the tablet product's
// top edition, the classic tablet product, or another product (the tablet product's other
// edition, or none known). Read from the main bundle's identity unless a program (the gallery,
// tests) picks one. Main thread only.
#include <optional>
#include <string>

struct QVBoardingEdition {
    bool nexelView = false;     // the display product
    bool quillonVireo = false;  // the tablet product's top edition
    bool otherProduct = false;  // neither of those nor the classic edition

    // The classic tablet product.
    bool quillonOstra() const { return !nexelView && !quillonVireo && !otherProduct; }

    static QVBoardingEdition current();
    static void setCurrent(std::optional<QVBoardingEdition> edition);
    // The product's name as the mail subject and texts show it.
    std::string appName() const;
};
