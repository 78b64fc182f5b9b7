#ifndef ZOLTCE_TESTS_FIELDS_FAKE_FSTYPE_H_
#define ZOLTCE_TESTS_FIELDS_FAKE_FSTYPE_H_

// The binary that links fields_fake_fstype.cpp defines ZOLTGetFSType
// itself, so the library's calls land there: it reports a chosen type code
// while a ScopedFSType lives and asks the real platform library otherwise.
// Only for what this machine cannot mount (HFS+, a volume without user
// attributes); the files and their attributes stay real.

namespace zoltce_test {

class ScopedFSType {
 public:
  explicit ScopedFSType(int type);
  ~ScopedFSType();
  ScopedFSType(const ScopedFSType&) = delete;
  ScopedFSType& operator=(const ScopedFSType&) = delete;
};

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_FIELDS_FAKE_FSTYPE_H_
