#include "archive/listing.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include "archive/recorded_size.h"

namespace zoltce_archive {

namespace {

using Support = int (*)(archive*);

// The archive formats listed. Not libarchive's "all": its mtree and raw
// readers take plain text for an archive.
const Support kFormats[] = {
    archive_read_support_format_zip,     archive_read_support_format_7zip, archive_read_support_format_tar,
    archive_read_support_format_cpio,    archive_read_support_format_iso9660, archive_read_support_format_cab,
    archive_read_support_format_rar,     archive_read_support_format_rar5, archive_read_support_format_ar,
};

// The compressions around an archive or a single file; rpm is a header
// before a compressed cpio archive. Not libarchive's "all", which falls
// back to running external programs for some.
const Support kFilters[] = {
    archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
    archive_read_support_filter_lzma, archive_read_support_filter_zstd,  archive_read_support_filter_rpm,
};

// The name libarchive's raw reader gives an entry whose header names none.
constexpr std::string_view kRawUnnamed = "data";

// The tables of an ar archive's own, which libarchive hands over as
// members: the symbol tables of a static library and the long names.
const std::string_view kArTables[] = {"/", "//", "/SYM64/", "__.SYMDEF", "__.SYMDEF SORTED"};

bool IsArTable(archive* reader, std::string_view name) {
  if ((archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_AR) return false;
  return std::find(std::begin(kArTables), std::end(kArTables), name) != std::end(kArTables);
}

// A table of libarchive's support calls: what a reader is made to read.
struct Supports {
  template <std::size_t N>
  Supports(const Support (&calls)[N]) : begin(calls), end(calls + N) {}  // NOLINT: arrays convert
  const Support* begin;
  const Support* end;
};

const Support kRawFormat[] = {archive_read_support_format_raw};

ArchiveReader NewReader(std::initializer_list<Supports> tables) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return reader;
  for (const Supports& table : tables) {
    for (const Support* add = table.begin; add != table.end; ++add) {
      if ((*add)(reader.get()) != ARCHIVE_OK) return nullptr;
    }
  }
  return reader;
}

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string_view EntryName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// Regular members, and those of no declared type (ar and some zip writers
// leave the type out), hold data; folders and links hold none.
void AddSize(archive_entry* entry, Listing* listing) {
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != 0) return;
  const la_int64_t size = archive_entry_size(entry);
  if (!archive_entry_size_is_set(entry) || size < 0 ||
      __builtin_add_overflow(listing->totalSize, size, &listing->totalSize)) {
    listing->sizesKnown = false;
  }
}

// Why a member header could not be read: the budget's reason when it ran
// out during the read, else damage.
Stop Failure(const Budget& budget) { return budget.stop() == Stop::kEnd ? Stop::kDamage : budget.stop(); }

Listing Walk(archive* reader, Budget& budget, zoltce_plugin::TextSink& sink) {
  Listing listing;
  std::size_t walked = 0, listingBytes = 0;
  for (;; ++walked) {
    if (walked == kMaxEntries) {
      listing.stop = Stop::kEntries;
      break;
    }
    if (!budget.TimeLeft()) {
      listing.stop = Stop::kTime;
      break;
    }
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      listing.stop = Failure(budget);
      break;
    }
    const std::string_view name = EntryName(entry);
    if (IsArTable(reader, name)) continue;
    if (name.size() > kMaxNameBytes) {
      listing.stop = Stop::kNameLength;
      break;
    }
    if (name.size() > kMaxListingBytes - listingBytes) {
      listing.stop = Stop::kListingSize;
      break;
    }
    listingBytes += name.size();
    ++listing.entries;
    sink.Append(name);
    sink.Separate('\n');
    AddSize(entry, &listing);
    if (archive_entry_is_encrypted(entry)) listing.encrypted = true;
  }
  if (archive_read_has_encrypted_entries(reader) > 0) listing.encrypted = true;
  return listing;
}

// A tar of no member: libarchive's tar reader takes any run of zero blocks
// for the end of an empty archive, so a cut disc image or a compressed run
// of zeros reads as one. An empty tar says nothing either way.
bool OnlyZeroBlocks(archive* reader, const Listing& listing) {
  return listing.entries == 0 && listing.stop == Stop::kEnd &&
         (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

// The file's name without its directory and its last suffix.
std::string StrippedFileName(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Listing Damaged() {
  Listing listing;
  listing.stop = Stop::kDamage;
  return listing;
}

// One compressed file: its name, and its size as the file records it and
// its layout fixes, else when the whole stream decompresses within the
// budget, else as recorded when the count so far does not refute it.
Listing SingleFile(StreamInput& stream, std::optional<SizeRecord> record, std::string_view storedName,
                   const std::string& path, zoltce_plugin::TextSink& sink) {
  Listing listing;
  if (record && record->fixed) {
    listing.totalSize = record->bytes;
  } else {
    listing.sizesKnown = stream.Drain(&listing.totalSize);
    if (!listing.sizesKnown && record && listing.totalSize <= record->bytes) {
      listing.totalSize = record->bytes;
      listing.sizesKnown = true;
    }
  }
  if (stream.Damaged()) return Damaged();
  listing.entries = 1;
  if (storedName.empty() || storedName == kRawUnnamed) {
    sink.Append(StrippedFileName(path));
  } else {
    sink.Append(storedName);
  }
  return listing;
}

// A compressed stream: the archive inside it, walked through the
// decompressed data, or else the single file it is. `fd` is the file's.
Listing ListCompressed(archive* outer, int fd, Budget& budget, const std::string& path,
                       zoltce_plugin::TextSink& sink) {
  archive_entry* entry = nullptr;
  if (archive_read_next_header(outer, &entry) != ARCHIVE_OK) return Damaged();
  const std::string storedName(EntryName(entry));
  StreamInput stream(outer, &budget);
  const ArchiveReader reader = NewReader({kFormats});
  if (!reader) return Damaged();
  // The formats are told apart when the reader opens: none knowing the
  // data makes it one compressed file, unless the stream itself broke.
  if (stream.Open(reader.get()) == ARCHIVE_OK) {
    const Listing listing = Walk(reader.get(), budget, sink);
    if (!OnlyZeroBlocks(reader.get(), listing)) return listing;
  } else if (stream.Damaged() || budget.stop() != Stop::kEnd) {
    return Damaged();
  }
  return SingleFile(stream, RecordedSize(outer, fd), storedName, path, sink);
}

}  // namespace

Listing ListArchive(const std::string& path, zoltce_plugin::TextSink& sink) {
  const File file(path);
  if (file.fd() < 0) return Damaged();
  Budget budget;
  FileInput input(file.fd(), &budget);
  {
    const ArchiveReader outer = NewReader({kFilters, kRawFormat});
    if (!outer || input.Open(outer.get(), false) != ARCHIVE_OK) return Damaged();
    if (archive_filter_count(outer.get()) > 1) return ListCompressed(outer.get(), file.fd(), budget, path, sink);
  }
  const ArchiveReader reader = NewReader({kFormats});
  if (!reader || input.Open(reader.get(), true) != ARCHIVE_OK) return Damaged();
  const Listing listing = Walk(reader.get(), budget, sink);
  return OnlyZeroBlocks(reader.get(), listing) ? Damaged() : listing;
}

}  // namespace zoltce_archive
