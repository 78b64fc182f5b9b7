// Uses every family of the public interface through the one umbrella header.
// With a socket and a file, it also has the daemon there parse the file.
#include <cstdio>
#include <string>

#include <zoltce/zoltce.h>

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// Passes only if the call itself returns true, the answer's success flag is set, and the path in
// the answer equals `file` character for character.
bool ParsedByDaemon(const std::string& socket, const std::string& file) {
  Json::Value answer;
  if (!CE::ParseFile(file, Json::Value(Json::objectValue), answer, socket, 1)) return false;
  return answer[CE::RESP_KEY_SUCCESS].asBool() && answer[CE::RESP_KEY_DATA][CE::MD_PATH] == file;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "consumer: %s\n", what);
      ++failures;
    }
  };
  check(CE::GetMetaMap()->size() == 129, "catalogue size");
  // `at` throws on an absent key and adds nothing, so the lookup cannot alter the shared map.
  check(CE::GetMetaMap()->at(CE::MD_IS_DIR)->flag3 == 1, "MD_IS_DIR record");
  check(CE::CE_SOCK_FILE == "/var/run/zoltcontentextractd.sock", "socket constant");
  check(CE::ToLowerCase("ABC") == "abc", "ToLowerCase");
  check(CE::GetFileExtension("/x/Report.PDF", Json::Value()) == "pdf", "GetFileExtension");
  check(CE::IsDirPath("/"), "IsDirPath");
  // Has to run before the SetError below, which replaces the initial code.
  check(CE::GetError() == CE::ZOLT_CE_ERROR_NONE, "initial error code");
  CE::SetError(CE::ZOLT_CE_ERROR_FILE);
  check(CE::GetError() == CE::ZOLT_CE_ERROR_FILE, "SetError");
  Json::Value value;
  // The text comes back compact: the spaces after the colon and the comma are gone.
  check(CE::fromString(value, "{\"a\": [1, 2]}") && CE::toString(value) == "{\"a\":[1,2]}", "JSON round trip");
  // Without exactly two arguments this check is skipped and the program can still print ok.
  if (argc == 3) check(ParsedByDaemon(argv[1], argv[2]), "ParseFile through the daemon");
  if (failures == 0) std::printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
