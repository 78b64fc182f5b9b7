// Uses every family of the public interface through the one umbrella header.
#include <cstdio>

#include <zoltce/zoltce.h>

namespace CE = ZOLT::CONTENT_EXTRACT;

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "consumer: %s\n", what);
      ++failures;
    }
  };
  check(CE::GetMetaMap()->size() == 129, "catalogue size");
  check(CE::GetMetaMap()->at(CE::MD_IS_DIR)->flag3 == 1, "MD_IS_DIR record");
  check(CE::CE_SOCK_FILE == "/var/run/zoltcontentextractd.sock", "socket constant");
  check(CE::ToLowerCase("ABC") == "abc", "ToLowerCase");
  check(CE::GetFileExtension("/x/Report.PDF", Json::Value()) == "pdf", "GetFileExtension");
  check(CE::IsDirPath("/"), "IsDirPath");
  check(CE::GetError() == CE::ZOLT_CE_ERROR_NONE, "initial error code");
  CE::SetError(CE::ZOLT_CE_ERROR_FILE);
  check(CE::GetError() == CE::ZOLT_CE_ERROR_FILE, "SetError");
  Json::Value value;
  check(CE::fromString(value, "{\"a\": [1, 2]}") && CE::toString(value) == "{\"a\":[1,2]}", "JSON round trip");
  if (failures == 0) std::printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
