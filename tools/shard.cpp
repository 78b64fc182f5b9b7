/*
 * Reads the K/N setting and decides by a path's hash whether a shard holds it. ReadShard lets only
 * K below N through, which Holds relies on to match some paths. All runs of one split must hash
 * alike, so a change to PathHash moves files between shards.
 */
#include "shard.h"

#include <charconv>

#include "cli.h"

namespace zoltce_tool {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Digits only, all of `text`: no sign, space or base prefix.
bool ReadNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // "3x" stops short of the end and 18446744073709551616 is out of range; both fail, though
  // `value` may already have changed.
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

}  // namespace

std::uint64_t PathHash(const std::string& path) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char c : path) {
    // Where char is signed, byte 0xE9 would otherwise extend to 0xffffffffffffffe9 and give
    // another hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

bool Shard::Holds(const std::string& path) const {
  if (count == 1) return true;
  // Hash 0x8000000000000000 with count 4 gives 2^65, whose upper half is 2: shard 2. The result is
  // always below count.
  const unsigned __int128 product = static_cast<unsigned __int128>(PathHash(path)) * count;
  return static_cast<std::uint64_t>(product >> 64) == index;
}

std::string Shard::Name() const {
  return count == 1 ? std::string() : std::to_string(index) + "/" + std::to_string(count);
}

std::string ReadShard(const std::string& text, Shard& shard) {
  if (text.empty()) return std::string();
  const std::string setting = "--shard " + Printable(text) + ": ";
  const std::size_t slash = text.find('/');
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  if (slash == std::string::npos || !ReadNumber(text.substr(0, slash), index) ||
      !ReadNumber(text.substr(slash + 1), count)) {
    return setting + "not K/N (shard K of N, two whole numbers)";
  }
  // Before the range test, whose message would wrap count - 1 around for 0.
  if (count == 0) return setting + "N must be at least 1";
  if (index >= count) {
    return setting + "K counts from 0 to N-1 (0 to " + std::to_string(count - 1) + " here)";
  }
  shard.index = index;
  shard.count = count;
  return std::string();
}

}  // namespace zoltce_tool
