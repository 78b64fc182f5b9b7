// Runs a fuzz target's entry point on each file named on the command line
// (or on every file of a named directory), for builds without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A path that cannot be read fails the run: a replay that silently ran
// nothing would pass as a regression test.
bool RunFile(const std::string& path, int& inputs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ++inputs;
  return true;
}

bool RunPath(const std::string& path, int& inputs) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return RunFile(path, inputs);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ok = RunPath(path + "/" + name, inputs) && ok;
  }
  closedir(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    if (!RunPath(argv[i], inputs)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      ok = false;
    }
  }
  std::printf("%d inputs run\n", inputs);
  return ok && inputs > 0 ? 0 : 1;
}
