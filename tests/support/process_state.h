#ifndef ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_
#define ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_

// What a test checks was left behind: descriptors and child processes.

namespace zoltce_test {

// The entries of /proc/self/fd: compare two counts, not the number itself.
int OpenDescriptorCount();

// True when this process has no child, running or unreaped.
bool NoChildren();

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_PROCESS_STATE_H_
