/*
 * A guard hands its type to the replaced function through two plain globals, so guards must not
 * overlap: the first destructor to run ends the faking for the whole process.
 */
#include "fields_fake_fstype.h"

#include <dlfcn.h>

namespace zoltce_test {

namespace {

bool g_faking = false;
int g_type = 0;

}  // namespace

ScopedFSType::ScopedFSType(int type) {
  g_faking = true;
  g_type = type;
}

ScopedFSType::~ScopedFSType() { g_faking = false; }

}  // namespace zoltce_test

extern "C" __attribute__((visibility("default"))) int ZOLTGetFSType(const char* path, int flags) {
  if (zoltce_test::g_faking) return zoltce_test::g_type;
  using Real = int (*)(const char*, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ZOLTGetFSType"));
  return real(path, flags);
}
