#include "font/bounded_face.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include FT_MODULE_H

namespace zoltce_font {

// In front of each block FreeType is given: its place in the list of held
// blocks and its size.
struct alignas(std::max_align_t) MemoryBlock {
  MemoryBlock* previous;
  MemoryBlock* next;
  std::size_t size;
};

namespace {

// Drivers of formats this plug-in is not given: bitmap fonts, which FreeType
// would also unpack from gzip, LZW and bzip2 streams, and PostScript forms
// that no configured extension names.
const char* const kUnusedDrivers[] = {"pcf", "bdf", "winfonts", "pfr", "type42", "t1cid"};

// FreeType's own list of its errors, as its documentation shows how to make it.
#undef FTERRORS_H_
#define FT_ERRORDEF(code, value, text) {value, text},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const struct {
  int code;
  const char* text;
} kFreeTypeErrors[] =
#include FT_ERRORS_H

std::string FreeTypeMessage(FT_Error error) {
  for (const auto& known : kFreeTypeErrors) {
    if (known.text != nullptr && known.code == error) return known.text;
  }
  return "FreeType error " + std::to_string(error);
}

HeldMemory& Held(FT_Memory memory) { return *static_cast<HeldMemory*>(memory->user); }

MemoryBlock* BlockOf(void* user) { return static_cast<MemoryBlock*>(user) - 1; }

void Release(HeldMemory& held, MemoryBlock* block) {
  (block->previous != nullptr ? block->previous->next : held.blocks) = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  held.bytes -= block->size;
  std::free(block);
}

void* Allocate(FT_Memory memory, long size) {
  HeldMemory& held = Held(memory);
  if (size <= 0 || static_cast<std::size_t>(size) > kMemoryBudget - held.bytes) return nullptr;
  auto* block = static_cast<MemoryBlock*>(std::malloc(sizeof(MemoryBlock) + static_cast<std::size_t>(size)));
  if (block == nullptr) return nullptr;
  *block = {nullptr, held.blocks, static_cast<std::size_t>(size)};
  if (held.blocks != nullptr) held.blocks->previous = block;
  held.blocks = block;
  held.bytes += block->size;
  return block + 1;
}

void Free(FT_Memory memory, void* user) {
  if (user != nullptr) Release(Held(memory), BlockOf(user));
}

void* Reallocate(FT_Memory memory, long, long newSize, void* user) {
  void* moved = Allocate(memory, newSize);
  if (moved == nullptr) return nullptr;
  if (user != nullptr) {
    std::memcpy(moved, user, std::min(BlockOf(user)->size, static_cast<std::size_t>(newSize)));
    Free(memory, user);
  }
  return moved;
}

// A read of `count` bytes at `offset`; with no count, a seek, which FreeType
// wants to return 0 when it succeeds.
unsigned long ReadAt(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  if (count == 0) return offset <= stream->size ? 0 : 1;
  if (offset >= stream->size) return 0;
  if (count > stream->size - offset) count = stream->size - offset;
  unsigned long done = 0;
  while (done < count) {
    const ssize_t got = pread(stream->descriptor.value, buffer + done, count - done, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<unsigned long>(got);
  }
  return done;
}

}  // namespace

BoundedFace::BoundedFace(const std::string& path) {
  if (OpenFile(path) && OpenLibrary()) OpenFace();
}

BoundedFace::~BoundedFace() {
  if (face_ != nullptr) FT_Done_Face(face_);
  if (library_ != nullptr) FT_Done_Library(library_);
  while (held_.blocks != nullptr) Release(held_, held_.blocks);
  if (fd_ >= 0) close(fd_);
}

bool BoundedFace::OpenFile(const std::string& path) {
  // Not blocking, and only a regular file: a FIFO named like a font must
  // not hold the parse.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    problem_ = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem_ = "not a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFontBytes) {
    problem_ = "larger than " + std::to_string(kMaxFontBytes >> 20) + " MiB";
    return false;
  }
  stream_.size = static_cast<unsigned long>(st.st_size);
  stream_.descriptor.value = fd_;
  stream_.read = ReadAt;
  return true;
}

// A library of its own for each file, so that the budget is the file's and
// no state is shared between threads. FT_Init_FreeType is not used: it
// would take properties from the environment.
bool BoundedFace::OpenLibrary() {
  memory_.user = &held_;
  memory_.alloc = Allocate;
  memory_.free = Free;
  memory_.realloc = Reallocate;
  const FT_Error error = FT_New_Library(&memory_, &library_);
  if (error != 0) {
    library_ = nullptr;
    problem_ = FreeTypeMessage(error);
    return false;
  }
  FT_Add_Default_Modules(library_);
  for (const char* name : kUnusedDrivers) {
    if (FT_Module driver = FT_Get_Module(library_, name)) FT_Remove_Module(library_, driver);
  }
  return true;
}

bool BoundedFace::OpenFace() {
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream_;
  const FT_Error error = FT_Open_Face(library_, &args, 0, &face_);
  if (error != 0) {
    face_ = nullptr;
    problem_ = FreeTypeMessage(error);
    return false;
  }
  return true;
}

}  // namespace zoltce_font
