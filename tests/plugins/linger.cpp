// Leaves a process behind, detached as a daemon detaches itself (a new
// session, its parent gone), and reports its pid in "ZOLTMDComment". With
// the option "hang" it then never returns.
#include <sys/wait.h>
#include <unistd.h>

#include "zoltce/common.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  int pidPipe[2];
  if (pipe(pidPipe) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const pid_t stayer = fork();
    if (stayer == 0) {
      for (;;) pause();
    }
    (void)!write(pidPipe[1], &stayer, sizeof stayer);
    _exit(0);
  }
  close(pidPipe[1]);
  pid_t stayer = -1;
  if (read(pidPipe[0], &stayer, sizeof stayer) != sizeof stayer) stayer = -1;
  close(pidPipe[0]);
  waitpid(child, nullptr, 0);
  out[ZOLT::CONTENT_EXTRACT::MD_COMMENT] = stayer;
  if (cfg["hang"].asBool()) {
    for (;;) sleep(3600);
  }
  return true;
}
