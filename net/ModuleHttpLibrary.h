#pragma once
// The program's HTTP library: libcurl's module (sonvyr-http.so), loaded by
// the first call that needs it, so that nothing of curl is loaded before the
// first request.
#include "net/HttpLibrary.h"

// Any thread. The first call that needs the module loads and starts it; while
// it cannot be loaded (the reason goes to stderr, once), the library makes no
// transport, so that every request fails NoAnswer, and parses no URL.
HttpLibrary& ModuleHttpLibrary();

// Loads and starts the module now rather than with the first request: for
// tests and benchmarks that start many threads at once, or time requests.
void LoadHttpModule();
