// Visibility of the stand-in system's internal C++ interface. The library is built with hidden
// visibility; the few C++ functions that the templates of its private headers call (object
// counting, injection, the thread pool) are exported so that code outside the library (the
// C++ tests) can instantiate those templates too.
#pragma once

#define STANDIN_EXPORT __attribute__((visibility("default")))
