#ifndef ZOLTCE_DAEMON_ISOLATION_H_
#define ZOLTCE_DAEMON_ISOLATION_H_

// Parsing a file in a confined child process, so that a hostile file costs
// one answer and never the caller. Shared by the daemon and `zoltce scan`
// (static library zoltce_isolation).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "zoltce/parser.h"

namespace zoltce {

// Limits and confinement of every worker. The defaults suit a storage
// server; the daemon and the command expose them as settings.
struct IsolationSettings {
  unsigned timeoutSeconds = 120;                       // wall clock per file
  std::uint64_t memoryBytes = std::uint64_t(4) << 30;  // address space (RLIMIT_AS)
  std::uint64_t fileSizeBytes = std::uint64_t(1) << 30;  // largest file a worker may write
  unsigned filesPerWorker = 500;  // a worker is replaced after this many files
  bool confine = true;            // seccomp filter and Landlock rules
  // The only programs a worker may run. Each one's interpreter may run too,
  // since the kernel opens it for execution: the ELF loader, and for a
  // script its "#!" program. Debian's /usr/bin/7z is a script running
  // /usr/lib/p7zip/7z, so with it listed a worker may also run /bin/sh;
  // name the programs themselves where the helpers allow it.
  std::vector<std::string> tools = {"/usr/bin/7z", "/usr/lib/p7zip/7z", "/usr/bin/pdftotext"};
};

// Whose rights a parse runs with, when the caller is root and serves others.
struct Peer {
  uid_t uid;
  gid_t gid;
  // The supplementary groups the peer holds now (SO_PEERGROUPS), not those
  // the group database lists: a process that dropped a group keeps it
  // dropped.
  std::vector<gid_t> groups;
};

// A file as a walk saw it: a root parse refuses any other file at its path.
struct FileId {
  dev_t dev;
  ino_t ino;
};

struct ParseOutcome {
  bool success = false;  // what Parser::Parse returned
  Json::Value data;      // the `out` of Parser::Parse
  // Empty when Parse ran to its end; otherwise why it did not, one line:
  // "timed out", "worker killed by signal 11", "out of memory", ...
  std::string error;
  // Only from IsolatedParser::ParseKeepingJson and ParseForAnswer, and only
  // for a complete outcome (no error, `data` an object): the outcome as the
  // worker wrote it, {"success": bool, "data": object}, checked but not
  // written again.
  std::string json;
};

// Makes fork servers for the slots of a process that runs threads: a child
// forked at construction, single-threaded for its whole life, forks each
// new server and hands back its channel. So a slot whose server was lost
// gets a new one without a fork from the threaded caller.
//
// Construct it before the process starts any thread, for the reason given
// below; the servers are its children and it reaps them. Destroy it after
// every IsolatedParser made from it: it ends once its servers have ended.
// Thread-safe. Holds one descriptor.
class ForkServerFactory {
 public:
  // `parser` as for IsolatedParser; every server it makes has `settings`.
  ForkServerFactory(ZOLT::CONTENT_EXTRACT::Parser& parser, const IsolationSettings& settings);
  ~ForkServerFactory();
  ForkServerFactory(const ForkServerFactory&) = delete;
  ForkServerFactory& operator=(const ForkServerFactory&) = delete;

  // True once the factory process is gone: no server can be made any more.
  bool Lost() const;

 private:
  friend class IsolatedParser;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One slot of isolated parsing: at most one file at a time. The daemon keeps
// one per concurrent request; the scan one per job. Not thread-safe; distinct
// objects may be used from distinct threads.
//
// Construct every IsolatedParser that makes its own fork server before the
// process starts any thread: the constructor forks the slot's fork server
// (which later forks the workers), and a child forked from a multi-threaded
// process may inherit locks that other threads held. Such a server is a
// child of the caller and is reaped by the destructor, so the caller must
// not reap children it does not know (no waitpid(-1, ...)); once lost, it
// is not replaced. A slot made from a ForkServerFactory takes its server
// from there, also later, and replaces a lost one in Ready(). Each object
// holds one descriptor for its server and, while it has a worker, one for
// the worker: a slot's first file starts its worker and the count of
// descriptors grows by one.
//
// Workers write only below /tmp, where the helpers' temporary directories
// are made; Landlock grants rights by directory tree, so the directories a
// worker makes there cannot be told apart from the rest. Sockets are
// limited to AF_UNIX datagram ones, which syslog needs.
//
// Errors: "timed out", "out of memory", "result too large" (answers above
// 64 MiB of JSON), "worker killed by signal N", "worker exited with status
// N", "parse failed: ..." (an exception out of a plug-in), "isolation
// unavailable" (the fork server is gone), or the reason a worker could not
// take its limits, identity or confinement.
class IsolatedParser {
 public:
  // `parser` is set up (configuration loaded, plug-ins preloaded) and must
  // outlive this object; workers inherit it.
  IsolatedParser(ZOLT::CONTENT_EXTRACT::Parser& parser, const IsolationSettings& settings);
  // A slot whose servers come from `factory`, with the factory's settings;
  // the factory must outlive it.
  explicit IsolatedParser(ForkServerFactory& factory);
  ~IsolatedParser();  // stops its worker and reaps it
  IsolatedParser(const IsolatedParser&) = delete;
  IsolatedParser& operator=(const IsolatedParser&) = delete;

  // Parses `path` in a worker; with `peer`, the worker takes the peer's
  // uid, gid and supplementary groups before it touches the path. A worker
  // that runs as root opens the path without following a link that another
  // user could have swapped in, and reads that file; with `seen`, it must
  // be the file a walk saw ("not the file the walk saw"). A worker that
  // dies or overruns is killed and reaped; the file is answered with an
  // error and not tried again.
  ParseOutcome Parse(const std::string& path, const Json::Value& cfg, const Peer* peer = nullptr,
                     const FileId* seen = nullptr);
  // Parse, keeping the worker's JSON text of a complete outcome in `json`,
  // for a caller that passes the outcome on as it is.
  ParseOutcome ParseKeepingJson(const std::string& path, const Json::Value& cfg, const Peer* peer = nullptr,
                                const FileId* seen = nullptr);
  // ParseKeepingJson for a caller that needs no more than that text: the
  // text of a complete outcome is checked without being read into values,
  // and `data` stays null beside it. What the check does not pass is read
  // as by ParseKeepingJson.
  ParseOutcome ParseForAnswer(const std::string& path, const Json::Value& cfg, const Peer* peer = nullptr,
                              const FileId* seen = nullptr);

  // Whether the slot can take a file: it has a fork server that has not
  // hung up (a lost one is replaced first when the slot has a factory). A
  // worker that died while idle is let go, so that the next file gets a
  // live one. A slot that is not ready answers "isolation unavailable".
  bool Ready();

  // Stops the file in hand at once (its answer is "cancelled") and every
  // later one. Safe from any thread while another is in Parse.
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_ISOLATION_H_
