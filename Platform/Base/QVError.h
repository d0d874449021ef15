#pragma once
// The failure record of every fallible call: a domain (usually the class that failed), a code
// and a readable description. Calls report failure as false or an empty result and fill an
// optional QVError out-value.
#include <string>

struct QVError {
    std::string domain;
    long code = 0;
    std::string description;

    std::string descriptionText() const {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + description + "\"";
    }
};

// Fills *error when the caller asked for it.
inline void QVSetError(QVError* error, std::string domain, long code, std::string description) {
    if (error) *error = QVError{std::move(domain), code, std::move(description)};
}
