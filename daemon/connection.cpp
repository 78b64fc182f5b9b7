#include "connection.h"

#include <malloc.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "common/log.h"
#include "zoltce/json.h"

namespace zoltce {

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;

constexpr char kLogUnit[] = "daemon";
constexpr char kErrorPeerUnknown[] = "peer credentials unavailable";
constexpr char kErrorPeerRefused[] = "peer not served by this daemon";
// Below this, what an answer leaves behind is reused soon enough.
constexpr std::size_t kReleaseAfterBytes = std::size_t(1) << 20;

// The supplementary groups the peer holds now; the group database would
// give back a group the peer dropped.
bool PeerGroups(int fd, std::vector<gid_t>& groups) {
  groups.resize(64);
  for (;;) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return true;
    }
    // ERANGE tells how much room the list needs.
    if (errno != ERANGE || len / sizeof(gid_t) <= groups.size() || len / sizeof(gid_t) > NGROUPS_MAX) return false;
    groups.resize(len / sizeof(gid_t));
  }
}

}  // namespace

void Identify(Connection& connection, uid_t selfUid) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(connection.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ZOLT_LOG("SO_PEERCRED failed, %m");
    connection.refusal = kErrorPeerUnknown;
    return;
  }
  connection.uid = cred.uid;
  // Unprivileged, the daemon reads with its own rights: handing that to
  // another user would show them files they may not read.
  if (selfUid != 0 && cred.uid != selfUid && cred.uid != 0) {
    ZOLT_LOG("Refused peer uid %u", static_cast<unsigned>(cred.uid));
    connection.refusal = kErrorPeerRefused;
    return;
  }
  if (selfUid != 0) return;
  connection.peer = Peer{cred.uid, cred.gid, {}};
  connection.asPeer = true;
  if (!PeerGroups(connection.fd, connection.peer.groups)) {
    ZOLT_LOG("SO_PEERGROUPS failed, %m");
    connection.refusal = kErrorPeerUnknown;
  }
}

AnswerFrame ErrorFrame(const char* error) { return AnswerFrame(CE::toString(MakeErrorAnswer(error))); }

void ReleaseFreedMemory(std::size_t answerBytes) {
  if (answerBytes >= kReleaseAfterBytes) malloc_trim(0);
}

}  // namespace zoltce
