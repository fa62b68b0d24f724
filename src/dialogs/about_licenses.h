#pragma once
// Compiled-in licence texts of the libraries the About box names. Each text begins
// with a line break (the raw literal's first line) that callers trim.

namespace tovrax {

extern const char* const GCC_RUNTIME_LIBRARY_EXCEPTION_TEXT;
extern const char* const GPL3_TEXT;

}  // namespace tovrax
