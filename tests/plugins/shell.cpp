// Runs the option "program" with the arguments "args" (the program's name
// first), once by its own fork and exec and once through the helpers;
// reports in "ZOLTMDComment" the errno of its own exec (0: it ran), that
// run's exit status, and whether the helpers could start the program. Its
// output goes to /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zoltce/common.h"
#include "zoltce/helpers.h"
#include "zoltce/plugin.h"

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  const std::string program = cfg["program"].asString();
  std::vector<std::string> args;
  for (const Json::Value& arg : cfg["args"]) args.push_back(arg.asString());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    const int err = errno;
    (void)!write(errPipe[1], &err, sizeof err);
    _exit(127);
  }
  close(errPipe[1]);
  int err = 0;
  if (read(errPipe[0], &err, sizeof err) != sizeof err) err = 0;
  close(errPipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Json::Value& report = out[ZOLT::CONTENT_EXTRACT::MD_COMMENT];
  report["exec"] = err;
  report["status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string output;
  report["helper"] = ZOLT::CONTENT_EXTRACT::GetPopenResult(program.c_str(), argv.data(), 0, output);
  return true;
}
