// The common fields when memory runs out part of the way: whatever the code
// had taken is released before the exception leaves it. This binary replaces
// the global operator new so that a chosen allocation throws std::bad_alloc,
// the library's and the JSON library's alike; the files and their attributes
// are real.
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gtest/gtest.h>
#include <json/value.h>

#include "fields_test_util.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/field.h"

namespace {

// Allocations still allowed before one throws; negative: none throws.
long g_allowed = -1;
bool g_thrown = false;

void* Allocate(std::size_t size) {
  if (g_allowed == 0) {
    g_allowed = -1;
    g_thrown = true;
    throw std::bad_alloc();
  }
  if (g_allowed > 0) --g_allowed;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using ZOLT::CONTENT_EXTRACT::CommonFieldMgr;
using ZOLT::CONTENT_EXTRACT::UserTagParser;

// While it lives, the allocation after the next `allowed` ones throws.
class AllocationFailure {
 public:
  explicit AllocationFailure(long allowed) {
    g_thrown = false;
    g_allowed = allowed;
  }
  ~AllocationFailure() { g_allowed = -1; }
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

// Runs `run(allowed)` for allowed = 0, 1, 2, ... until a run gets through
// without reaching its failing allocation; how many runs failed.
template <typename Run>
int FailEachAllocationInTurn(Run run) {
  for (long allowed = 0;; ++allowed) {
    try {
      run(allowed);
    } catch (const std::bad_alloc&) {
    }
    if (!g_thrown) return static_cast<int>(allowed);
  }
}

// What the program holds from the allocator; what a leak makes grow.
long long BytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// How much `run` leaves held over many rounds of failing each of its
// allocations in turn, after one round to settle the allocator's caches.
template <typename Run>
long long GrowthOverRounds(Run run, int* failingRuns) {
  constexpr int kRounds = 200;
  *failingRuns = FailEachAllocationInTurn(run);
  const long long before = BytesInUse();
  for (int round = 0; round < kRounds; ++round) FailEachAllocationInTurn(run);
  return BytesInUse() - before;
}

// A leak of one small block a round grows by kilobytes over the rounds.
constexpr long long kNoise = 1024;

TEST(FieldsOutOfMemory, ConstructorReleasesTheParsersAlreadyMade) {
  int failingRuns = 0;
  const long long growth = GrowthOverRounds(
      [](long allowed) {
        AllocationFailure failure(allowed);
        CommonFieldMgr manager;
      },
      &failingRuns);
  EXPECT_GE(failingRuns, 2) << "each parser is an allocation";
  EXPECT_LT(growth, kNoise);
}

TEST(FieldsOutOfMemory, UserTagParseReleasesTheTagsItRead) {
  zoltce_test::TempDir dir;
  const std::string file = dir.WriteFile("doc.txt", "x");
  zoltce_test::StoreAfpAttribute(file, zoltce_test::kTagsName, zoltce_test::FieldFixture("tags_three.bplist"));
  zoltce_test::SetXattr(file, "user.org.netatalk.Metadata", zoltce_test::FieldFixture("afpmeta_000c.bin"));
  UserTagParser parser;
  {
    Json::Value out(Json::objectValue);
    ASSERT_TRUE(parser.Parse(out, file));
    ASSERT_EQ(out[ZOLT::CONTENT_EXTRACT::MD__USER_TAGS], "Important ProjectAlpha Work");
  }
  int failingRuns = 0;
  const long long growth = GrowthOverRounds(
      [&](long allowed) {
        Json::Value out(Json::objectValue);
        AllocationFailure failure(allowed);
        parser.Parse(out, file);
      },
      &failingRuns);
  EXPECT_GE(failingRuns, 2) << "the label and the joined tags are allocations";
  EXPECT_LT(growth, kNoise);
}

}  // namespace
