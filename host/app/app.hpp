#pragma once
// The program's life from its command line to its exit status: the
// composition root creates settings, the worker, the page's window, the tray
// and the host window in order, runs the message loop and tears them down
// in the reverse order.

#include <cstdio>
#include <string>

#include "base/result.hpp"
#include "host/shell/launch_options.hpp"

namespace slatewing::host {

// The exit status of a run: 0 for success; for an error, "Error: <text>" on
// `err` and in the log (a program without a console often has no standard
// error), and 1.
int exit_status_for(const Result<void, std::string>& run, std::FILE* err);

#ifdef _WIN32
// Success when the program ran and shut down in order, or when another
// instance was running and has been woken.
Result<void, std::string> window_run(const LaunchOptions& options);
// Logging, the command line, window_run, the exit status.
int user_main();
#endif

}  // namespace slatewing::host
