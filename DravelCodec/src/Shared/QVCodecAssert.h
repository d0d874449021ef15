#pragma once
// Assertions of the codec library.
//
// QVCodecAssert is soft: a false condition prints one line without a line break to standard
// output and execution continues. QVCodecFatalAssert guards preconditions that only a
// programming error can break; it prints the same text, with a line break, to standard error and aborts.

namespace Codec {

// Prints "Assertion failure: <condition> in <function> on line <file>:<line>." to stdout.
// The file path is shortened to the part from "src/" on, so it does not depend on the checkout.
void QVCodecAssertionFailure(const char* condition, const char* function, const char* file, int line);

[[noreturn]] void QVCodecFatalAssertionFailure(const char* condition, const char* function,
                                               const char* file, int line);

}  // namespace Codec

#define QVCodecAssert(condition)                                                          \
    ((condition) ? (void)0                                                                \
                 : ::Codec::QVCodecAssertionFailure(#condition, __func__, __FILE__, __LINE__))

#define QVCodecFatalAssert(condition)                                                     \
    ((condition) ? (void)0                                                                \
                 : ::Codec::QVCodecFatalAssertionFailure(#condition, __func__, __FILE__, __LINE__))
