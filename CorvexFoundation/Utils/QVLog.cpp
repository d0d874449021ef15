#include "QVLog.h"

#include "QVCrashReporterLog.h"

#include <CorvexFoundation/CorvexLogBackend.h>
#include <CorvexFoundation/CorvexLogger.h>

#include <cstdarg>


void QVLogMessage(uint32_t level, const char* file, int line, const char* component, const std::string& message) {
    corvex_log(level, file, static_cast<uint32_t>(line), component, message.c_str());
    // Debug and trace lines (typed keys among them) stay out of every log while their level is off.
    if (level != 0 && (level <= 3 || corvex_logger::installedLoggerEnabled(level, component))) {
        std::string copy = file ? file : "(null)";
        copy += ' ';
        copy += message;
        QVCrashReporterLogAppend(copy);
    }
}

void QVComponentLogMessage(const char* component, const std::string& message) {
    corvex_log(3, nullptr, 0, component, message.c_str());
}

void QVLogAssertionFailure(const char* condition, const char* function, const char* file, int line,
                           const std::string& message) {
    QVLogMessage(1, file, line, nullptr,
                 QVStringWithFormat("Assertion failure: %s in %s on line %s:%d. %@", condition, function, file, line,
                                    message));
}

extern "C" void __QVLog(uint32_t level, const char* file, int line, const char* component, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string message = QVStringWithCFormatList(format, ap);
    va_end(ap);
    QVLogMessage(level, file, line, component, message);
}

extern "C" void __QVComponentLog(const char* component, const char* /*function*/, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string message = QVStringWithCFormatList(format, ap);
    va_end(ap);
    QVComponentLogMessage(component, message);
}
