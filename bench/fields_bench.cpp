// CommonFieldMgr::Process against the floor of the same files read with
// bare system calls (one statx and one extended-attribute listing per
// file), on a tmpfs and on the disk, in one run. Each volume holds one tree
// per kind of file: plain files, files whose tags and label are kept in the
// AFP service's attributes, files with "._NAME" sidecars, and a mix (a tenth
// of each of the last two). The ratios are printed last.
//
// ProcessOne and FloorOne are the cost of one file, for callgrind:
//   valgrind --tool=callgrind --toggle-collect='*ProcessOne*'
//            fields_bench --benchmark_filter=Process/tmpfs/plain
// and the inclusive count of ProcessOne over its number of calls
// (callgrind_annotate --inclusive=yes --tree=caller).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"

#include "zoltce/field.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

const int kDirs = 20;
const int kFilesPerDir = 100;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(ZOLTCE_BENCH_FIELD_DATA) + "/" + name, std::ios::binary);
  if (!in) abort();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Kind { kPlain, kAttributes, kSidecar };

struct TreeKind {
  const char* name;
  // The kind of the f-th file of a directory.
  Kind (*of)(int f);
};

const TreeKind kTreeKinds[] = {
    {"plain", [](int) { return Kind::kPlain; }},
    {"attributes", [](int) { return Kind::kAttributes; }},
    {"sidecars", [](int) { return Kind::kSidecar; }},
    {"mixed", [](int f) { return f % 10 == 1 ? Kind::kAttributes : f % 10 == 2 ? Kind::kSidecar : Kind::kPlain; }},
};

struct Volume {
  const char* name;
  std::string root;
};

// Where the trees go: a tmpfs, and the disk that holds /tmp (or /var/tmp
// where /tmp is a tmpfs). A volume that is not what it should be is left out.
std::vector<Volume> Volumes() {
  const auto isTmpfs = [](const char* dir) {
    struct statfs fs;
    return statfs(dir, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x01021994UL;
  };
  std::vector<Volume> volumes;
  if (isTmpfs("/dev/shm")) volumes.push_back({"tmpfs", "/dev/shm"});
  if (!isTmpfs("/tmp")) {
    volumes.push_back({"disk", "/tmp"});
  } else if (!isTmpfs("/var/tmp")) {
    volumes.push_back({"disk", "/var/tmp"});
  }
  return volumes;
}

class Tree {
 public:
  Tree(const std::string& root, const TreeKind& kind) {
    std::string tmpl = root + "/zoltce_fields_bench.XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) abort();
    root_ = tmpl;
    const std::string tags = Fixture("tags_three.bplist");
    const std::string metadata = Fixture("afpmeta_000c.bin");
    const std::string sidecar = Fixture("ad_label_and_tags.ad");
    for (int d = 0; d < kDirs; ++d) {
      const std::string dir = root_ + "/dir" + std::to_string(d);
      if (mkdir(dir.c_str(), 0755) != 0) abort();
      for (int f = 0; f < kFilesPerDir; ++f) {
        const std::string name = "file" + std::to_string(f) + ".txt";
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "some text\n";
        switch (kind.of(f)) {
          case Kind::kPlain: break;
          case Kind::kAttributes:
            if (setxattr(path.c_str(), "user.com.apple.metadata:_kMDItemUserTags", tags.data(), tags.size(), 0) != 0 ||
                setxattr(path.c_str(), "user.org.netatalk.Metadata", metadata.data(), metadata.size(), 0) != 0) {
              abort();
            }
            break;
          case Kind::kSidecar: std::ofstream(dir + "/._" + name, std::ios::binary) << sidecar; break;
        }
        paths_.push_back(path);
      }
    }
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string root_;
  std::vector<std::string> paths_;
};

__attribute__((noinline)) void FloorOne(const std::string& path) {
  char names[4096];
  struct statx stx;
  benchmark::DoNotOptimize(
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx));
  benchmark::DoNotOptimize(llistxattr(path.c_str(), names, sizeof names));
}

__attribute__((noinline)) void ProcessOne(const std::string& path) {
  CE::CommonFieldMgr mgr;
  Json::Value out(Json::objectValue);
  benchmark::DoNotOptimize(mgr.Process(out, path));
}

void Each(benchmark::State& state, const Tree* tree, void (*one)(const std::string&)) {
  for (auto _ : state) {
    for (const std::string& path : tree->paths()) one(path);
  }
  state.SetItemsProcessed(state.iterations() * tree->paths().size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Tree>> trees;
  std::vector<zoltce_bench::Ratio> ratios;
  for (const Volume& volume : Volumes()) {
    for (const TreeKind& kind : kTreeKinds) {
      trees.push_back(std::make_unique<Tree>(volume.root, kind));
      const Tree* tree = trees.back().get();
      const std::string suffix = std::string("/") + volume.name + "/" + kind.name;
      benchmark::RegisterBenchmark(("Floor" + suffix).c_str(), Each, tree, &FloorOne)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Process" + suffix).c_str(), Each, tree, &ProcessOne)
          ->Unit(benchmark::kMillisecond);
      ratios.push_back({"CommonFieldMgr::Process / statx + llistxattr floor, " + std::string(volume.name) + ", " +
                            kind.name + " (" + std::to_string(tree->paths().size()) + " files)",
                        "Process" + suffix, "Floor" + suffix});
    }
  }
  return zoltce_bench::RunWithRatios(argc, argv, ratios);
}
