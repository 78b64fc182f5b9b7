#ifndef ZOLTCE_TOOLS_SHARD_H_
#define ZOLTCE_TOOLS_SHARD_H_

// One of N shares of a scan, for N runs that each take one (the tasks of a
// job array, a cluster's workers). A file belongs to shard K of N by a hash
// of its path as its line gives it ("ZOLTMDPath"), so that the split
// depends neither on the order of a walk nor on the machine or the build,
// and N runs over the same tree, or the same list, give every file exactly
// one line between them:
//
//   K = (mix(FNV-1a-64(the path's bytes)) * N) >> 64
//
// mix being MurmurHash3's 64-bit finalizer, the product taken in 128 bits.
// FNV-1a alone spreads similar names unevenly: its low k bits depend on the
// low k bits of each byte only, and the last bytes barely reach its high
// bits. Shards count from 0 to N-1, as a Kubernetes Indexed Job's
// $JOB_COMPLETION_INDEX does, and a Slurm array given --array=0-(N-1).

#include <cstdint>
#include <string>

namespace zoltce_tool {

// FNV-1a of 64 bits (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3), then mixed: h ^= h >> 33; h *= 0xff51afd7ed558ccd;
// h ^= h >> 33; h *= 0xc4ceb9fe1a85ec53; h ^= h >> 33.
std::uint64_t PathHash(const std::string& path);

struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;  // 1: the whole scan

  bool Holds(const std::string& path) const;
  // "K/N"; empty for the whole scan, which a journal records as no shard.
  std::string Name() const;
};

// Reads `text` ("K/N") into `shard`; empty `text` leaves the whole scan.
// The one line naming --shard when `text` is no shard, or nothing.
std::string ReadShard(const std::string& text, Shard& shard);

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_SHARD_H_
