#pragma once
// C interface of the log back end. The log manager configures and starts it once per process;
// every log call hands its records to corvex_log. All calls are safe from any thread.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvexLogger CorvexLogger;

// A new configuration with a default level (0 Off .. 5 Trace) and the log folder. A null folder
// (or one that is not valid UTF-8, reported as "Invalid log folder string") gives a configuration
// that logs to standard output only.
CorvexLogger* corvex_logger_init(uint32_t level, const char* folder);
// Adds or replaces a component's level; a null handle or a component not in UTF-8 is ignored.
void corvex_logger_set_comp_level(CorvexLogger* logger, const char* component, uint32_t level);
// Whether every line also goes to standard output (off by default; a configuration without a
// usable log file logs to standard output regardless). A null handle is ignored.
void corvex_logger_set_stdout(CorvexLogger* logger, int enabled);
// Prepares the log file and installs the process-wide outputs; only the first call takes effect.
void corvex_logger_start(CorvexLogger* logger);
void corvex_logger_free(CorvexLogger* logger);
// Emits one record; dropped before corvex_logger_start.
void corvex_log(uint32_t level, const char* file, uint32_t line, const char* component, const char* message);

#ifdef __cplusplus
}
#endif
