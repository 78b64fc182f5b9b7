#ifndef ZOLTCE_DAEMON_SANDBOX_H_
#define ZOLTCE_DAEMON_SANDBOX_H_

// What a worker and its tool broker do to themselves before their first
// request: resource limits, the peer's identity without privilege, and
// confinement. Each step cannot be undone.

#include <string>

#include "isolation.h"

namespace zoltce {

// A worker parses and may start no program; its broker starts only the
// configured tools, for that worker.
enum class Role { kWorker, kBroker };

// RLIMIT_AS, RLIMIT_FSIZE (soft and hard, so a plug-in cannot raise them)
// and no core files. False with the reason in `error`.
bool ApplyLimits(const IsolationSettings& settings, std::string& error);

// Becomes the peer, when there is one: its supplementary groups as the
// socket gave them, its gid, its uid. Then drops every capability from every
// set, except CAP_DAC_READ_SEARCH for a root identity, which reading any
// file as root needs (the bounding set only where the process may change
// it).
bool TakeIdentity(const Peer* peer, std::string& error);

// The kernel's Landlock ABI version; 0 without Landlock.
int LandlockAbi();

// no_new_privs; Landlock rules, where the kernel has Landlock: reading
// everywhere, writing only below `privateDir` and to /dev/null, and for a
// broker running the configured tools (with the interpreters that start
// them); then the seccomp filter: no sockets but AF_UNIX datagram ones (for
// syslog), nothing that steers other processes, changes modes, owners,
// attributes or times, makes nodes, mounts, enters namespaces, loads kernel
// code or keys, or types into a terminal, no child outside the process
// tree, and for a worker no program at all. False with the reason in
// `error`.
bool Confine(const IsolationSettings& settings, const std::string& privateDir, Role role, std::string& error);

// A new directory of mode 0700 beside the helpers' temporary directories,
// owned by the peer when there is one; "" with the reason in `error`.
std::string MakePrivateDir(const Peer* peer, std::string& error);

// Removes `dir` and everything in it, never following a link. Only once
// nothing runs that could write there.
void RemovePrivateDir(const std::string& dir);

// Kills and reaps every descendant of the calling process, which must be a
// child subreaper, so that grandchildren are handed to it as their parents
// die.
void KillDescendants();

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_SANDBOX_H_
