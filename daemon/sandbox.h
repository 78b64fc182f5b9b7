#ifndef ZOLTCE_DAEMON_SANDBOX_H_
#define ZOLTCE_DAEMON_SANDBOX_H_

// What a worker does to itself before its first file: resource limits, the
// peer's identity, and confinement. Each step cannot be undone.

#include <string>

#include "isolation.h"

namespace zoltce {

// RLIMIT_AS, RLIMIT_FSIZE (soft and hard, so a plug-in cannot raise them)
// and no core files. False with the reason in `error`.
bool ApplyLimits(const IsolationSettings& settings, std::string& error);

// Becomes the peer: the supplementary groups of its passwd entry (only its
// gid when it has none), its gid, its uid. Nothing to do when the peer is
// already who we are.
bool TakeIdentity(const Peer& peer, std::string& error);

// The kernel's Landlock ABI version; 0 without Landlock.
int LandlockAbi();

// Landlock rules, where the kernel has Landlock: reading everywhere; writing
// only below the directory of the helpers' temporary directories ("/tmp");
// running only the configured tools (with the interpreter that starts
// each). Then the seccomp filter: no sockets but AF_UNIX datagram ones (for
// syslog), no ptrace, no io_uring. False with the reason in `error`.
bool Confine(const IsolationSettings& settings, std::string& error);

// Kills and reaps every descendant of the calling process, which must be a
// child subreaper, so that grandchildren are handed to it as their parents
// die.
void KillDescendants();

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_SANDBOX_H_
