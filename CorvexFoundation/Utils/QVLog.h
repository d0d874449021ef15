#pragma once
// The system's log calls. Levels: 0 Off (written as Info), 1 Error, 2 Warn, 3 Info, 4 Debug,
// 5 Trace. Records go to the process's log file (and standard output when asked) through the
// log back end, and (levels 1 to 3, and Debug and Trace while the log lets them through) to the
// crash reporter's log. Callable from any thread.
//
// C++ callers use the macros: the format is a literal or std::string_view with printf directives
// plus "%@", and the arguments are C++ values checked against it (see QVFormat.h). Outside text
// is passed as an argument ("%@"), never as the format.
#include <CorvexFoundation/QVFormat.h>

#include <cstdint>
#include <string>

extern "C" {
// C varargs entry points for C callers; "%@" takes a const char*.
void __QVLog(uint32_t level, const char* file, int line, const char* component, const char* format, ...);
void __QVComponentLog(const char* component, const char* function, const char* format, ...);
}

// What __QVLog does once the message is formatted: the back end, then the crash reporter's log.
void QVLogMessage(uint32_t level, const char* file, int line, const char* component, const std::string& message);
// What __QVComponentLog does once the message is formatted: level 3, no file, line 0.
void QVComponentLogMessage(const char* component, const std::string& message);
// Logs "Assertion failure: %s in %s on line %s:%d. %@" at level 1 and returns.
void QVLogAssertionFailure(const char* condition, const char* function, const char* file, int line,
                           const std::string& message);

#define QVLog(level, fmt, ...) \
    QVLogMessage((level), __FILE__, __LINE__, nullptr, QVStringWithFormat((fmt)__VA_OPT__(, ) __VA_ARGS__))
#define QVLogError(fmt, ...) QVLog(1, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVLogWarn(fmt, ...) QVLog(2, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVLogInfo(fmt, ...) QVLog(3, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVLogDebug(fmt, ...) QVLog(4, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVLogTrace(fmt, ...) QVLog(5, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVComponentLogLevel(component, level, fmt, ...) \
    QVLogMessage((level), __FILE__, __LINE__, (component), QVStringWithFormat((fmt)__VA_OPT__(, ) __VA_ARGS__))
#define QVComponentLog(component, fmt, ...) \
    QVComponentLogMessage((component), QVStringWithFormat((fmt)__VA_OPT__(, ) __VA_ARGS__))
#define QVLogAssert(condition, fmt, ...) QVLogAssertText(condition, #condition, fmt __VA_OPT__(, ) __VA_ARGS__)
// The same check logged with a condition text of its own, where the line's established wording
// ("model != nil") differs from the C++ expression.
#define QVLogAssertText(condition, conditionText, fmt, ...)                     \
    ((condition) ? (void)0                                                      \
                 : QVLogAssertionFailure((conditionText), __func__, __FILE__, __LINE__, \
                                         QVStringWithFormat((fmt)__VA_OPT__(, ) __VA_ARGS__)))
