#pragma once
// Calling a method by name on an object that may or may not have it. A target declares the
// one-argument methods it answers to by overriding methodForSelector(); QVPerformSelector calls
// the method when there is one and logs when there is not. Thread-safe as far as the target's
// methods are.
#include <any>
#include <functional>
#include <string>
#include <string_view>

class QVSelectorTarget {
public:
    using Method = std::function<void(const std::any& object)>;

    virtual ~QVSelectorTarget();
    // The method named selector, or an empty function when the object has none (the default).
    virtual Method methodForSelector(std::string_view selector);
    bool respondsToSelector(std::string_view selector) { return static_cast<bool>(methodForSelector(selector)); }
    // "<class: address>".
    virtual std::string description() const;
};

// Calls target's method named selector with object; otherwise (or for a null target) logs
// "target: %@ doesnt respond to %@" at level 1, once per target class and selector.
void QVPerformSelector(QVSelectorTarget* target, std::string_view selector, const std::any& object);
