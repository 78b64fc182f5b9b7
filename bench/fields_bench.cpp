// CommonFieldMgr::Process over a tree of a few thousand files, against the
// floor of the same work done with bare system calls (one statx and one
// extended-attribute listing per file). Both run in one process over the
// same tree; the ratio is printed last. A tenth of the files carry tags and
// a label in the AFP service's attributes, a tenth in "._NAME" sidecars.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "zoltce/field.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const int kDirs = 30;
const int kFilesPerDir = 100;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZOLTCE_BENCH_FIELD_DATA) + "/" + name, std::ios::binary);
  if (!in) abort();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/zoltce_fields_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    root_ = tmpl;
    const std::string tags = Fixture("tags_three.bplist");
    const std::string metadata = Fixture("afpmeta_000c.bin");
    const std::string sidecar = Fixture("ad_label_and_tags.ad");
    for (int d = 0; d < kDirs; ++d) {
      const std::string dir = root_ + "/dir" + std::to_string(d);
      if (mkdir(dir.c_str(), 0755) != 0) abort();
      paths_.push_back(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string name = "file" + std::to_string(f) + ".txt";
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "some text\n";
        if (f % 10 == 1) {
          setxattr(path.c_str(), "user.com.apple.metadata:_kMDItemUserTags", tags.data(), tags.size(), 0);
          setxattr(path.c_str(), "user.org.netatalk.Metadata", metadata.data(), metadata.size(), 0);
        } else if (f % 10 == 2) {
          std::ofstream(dir + "/._" + name, std::ios::binary) << sidecar;
        }
        paths_.push_back(path);
      }
    }
  }
  ~Tree() { std::filesystem::remove_all(root_); }

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string root_;
  std::vector<std::string> paths_;
};

Tree& Files() {
  static Tree tree;
  return tree;
}

void BM_SystemCallFloor(benchmark::State& state) {
  char names[4096];
  for (auto _ : state) {
    for (const std::string& path : Files().paths()) {
      struct statx stx;
      benchmark::DoNotOptimize(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx));
      benchmark::DoNotOptimize(llistxattr(path.c_str(), names, sizeof names));
    }
  }
  state.SetItemsProcessed(state.iterations() * Files().paths().size());
}
BENCHMARK(BM_SystemCallFloor)->Unit(benchmark::kMillisecond);

void BM_CommonFieldMgrProcess(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& path : Files().paths()) {
      CE::CommonFieldMgr mgr;
      Json::Value out(Json::objectValue);
      benchmark::DoNotOptimize(mgr.Process(out, path));
    }
  }
  state.SetItemsProcessed(state.iterations() * Files().paths().size());
}
BENCHMARK(BM_CommonFieldMgrProcess)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string label =
      "CommonFieldMgr::Process / statx + llistxattr floor (" + std::to_string(Files().paths().size()) + " files)";
  return zoltce_bench::RunWithRatios(argc, argv, {{label, "BM_CommonFieldMgrProcess", "BM_SystemCallFloor"}});
}
