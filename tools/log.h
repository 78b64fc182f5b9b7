#ifndef ZOLTCE_TOOLS_LOG_H_
#define ZOLTCE_TOOLS_LOG_H_

// The library's messages go to syslog, one per file parsed. Left alone, the
// C library tries to connect to the log socket again for every message
// while there is none; the command looks once, at the start, and sends
// nothing when no log is listening. With `verbose` each message also goes
// to standard error, "zoltce: " and the message.
//
// Workers log as the process they were forked from did; theirs reach the
// log but not the terminal, which they are cut off from.

namespace zoltce_tool {

void OpenLog(bool verbose);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_LOG_H_
