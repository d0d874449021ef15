#include "QVWeakObserverWrapper.h"

#include "QVFormat.h"

#include <cxxabi.h>

#include <cstdlib>

std::string QVClassName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

std::string QVWeakObserverWrapper::identityString() const {
    return QVStringWithFormat("%@:%p", type_ ? QVClassName(*type_) : std::string("(null)"), pointer_);
}
