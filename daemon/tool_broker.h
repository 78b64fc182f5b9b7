#ifndef ZOLTCE_DAEMON_TOOL_BROKER_H_
#define ZOLTCE_DAEMON_TOOL_BROKER_H_

// Running the configured tools for a worker that may not run programs. The
// worker's program starts (the platform's spawn calls) go over a socket to
// its broker, a sibling process outside the worker's confinement, which
// starts a program only when it is on the configured list, under a
// confinement of its own that the program inherits.

#include <string>
#include <vector>

namespace zoltce {

// In the broker, a child subreaper: answers the worker at `fd` until the
// socket closes, then kills and reaps what it started and their children.
[[noreturn]] void RunToolBroker(int fd, const std::vector<std::string>& tools);

// In the worker: every program the platform starts from now on is asked of
// the broker at `fd`, with the same results as a start of its own.
void UseToolBroker(int fd);

// In the worker, after each file: whatever the file's tools left running
// is killed, as the worker's own children are.
void EndToolsOfFile();

// In the worker: until the next call, a tool's argument equal to `path`
// reaches the tool as the file `fd` (its descriptor 3, named
// "/proc/self/fd/3"), not by name; -1 ends that.
void ShareWithTools(const std::string& path, int fd);

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_TOOL_BROKER_H_
