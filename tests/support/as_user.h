#ifndef ZOLTCE_TESTS_SUPPORT_AS_USER_H_
#define ZOLTCE_TESTS_SUPPORT_AS_USER_H_

// Work done by a forked child that dropped root for another identity.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zoltce_test {

// Who a child becomes; nothing of root's identity is left.
struct Credentials {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // the supplementary groups: none when empty
};

// `uid`, the gid of the same number and no supplementary group.
Credentials UserOnly(uid_t uid);

bool BecomeUser(const Credentials& who);

// Runs `work` in a child that became `who`; its exit status is the result,
// 100 when the child could not become `who`, 128 + N when signal N ended it.
int AsUser(const Credentials& who, const std::function<int()>& work);
int AsUser(uid_t uid, const std::function<int()>& work);

// Runs `work` in a forked child: what it returned, or "" when the child
// failed.
std::string OutputOfChild(const std::function<std::string()>& work);

// The same in a child that became `who` first.
std::string OutputAsUser(const Credentials& who, const std::function<std::string()>& work);

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_AS_USER_H_
