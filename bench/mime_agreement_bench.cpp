// The content types of a corpus against `file --mime-type`: ours (libmagic
// on the sniffer's bounded prefix) and the shared MIME database's guess from
// the same bytes through GIO, each pair's agreement in percent, and every
// file where ours and `file` differ.
//
//   mime_agreement_bench DIR...
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "content_type.h"

namespace {

namespace fs = std::filesystem;

// A file reached through two of the given directories is listed, and later counted, twice.
std::vector<std::string> FilesUnder(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // is_regular_file follows links, so the second test is what leaves out links to files.
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
    }
  }
  return files;
}

// `file --mime-type` of each file, in one run of the program.
std::vector<std::string> FileTypes(const std::vector<std::string>& files) {
  const std::string list = fs::temp_directory_path() / "mime_agreement_files";
  {
    // The inner scope closes the stream, so the whole list is on disk before `file` opens it.
    std::ofstream out(list);
    for (const std::string& file : files) out << file << '\n';
  }
  std::vector<std::string> types;
  // With -b each output line is a bare type, in the order of the list, so the i-th line belongs to
  // files[i]. If popen fails, the result is empty and main sees the difference in counts.
  FILE* pipe = popen(("file -b --mime-type -f '" + list + "'").c_str(), "r");
  char line[4096];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string type(line);
    // fgets keeps the newline, which would make every comparison with a type fail.
    if (!type.empty() && type.back() == '\n') type.pop_back();
    types.push_back(type);
  }
  if (pipe != nullptr) pclose(pipe);
  fs::remove(list);
  return types;
}

std::string Head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(zoltce::kSniffBytes, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  // A file shorter than the prefix leaves zero bytes at the end of the buffer: of a 10-byte file
  // just 10 bytes are kept, and of one that cannot be opened none.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::string GioType(const std::string& head) {
  gboolean uncertain = FALSE;
  // Without a file name the guess rests on the bytes alone, not on an extension.
  gchar* guessed = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
  gchar* mime = g_content_type_get_mime_type(guessed);
  std::string type = mime != nullptr ? mime : "";
  // Both strings belong to the caller, and g_free accepts the null that a type without a MIME
  // equivalent gives.
  g_free(mime);
  g_free(guessed);
  return type;
}

// 100.0 makes the division floating-point: 3 of 4 gives 75. An empty corpus gives 0.
double Percent(std::size_t part, std::size_t whole) { return whole == 0 ? 0 : 100.0 * part / whole; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mime_agreement_bench DIR...\n";
    return 2;
  }
  const std::vector<std::string> files = FilesUnder(std::vector<std::string>(argv + 1, argv + argc));
  const std::vector<std::string> reference = FileTypes(files);
  // Types are matched to files by index, so one missing or extra line would shift the pairs after
  // it.
  if (reference.size() != files.size()) {
    std::cerr << "file --mime-type answered " << reference.size() << " of " << files.size() << " files\n";
    return 1;
  }
  std::size_t oursFile = 0, gioFile = 0, oursGio = 0;
  std::vector<std::string> misses;
  std::map<std::string, int> gioMisses;  // "GIO's -> file's" with its count
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string ours = zoltce::SniffedFile::ByName(files[i]).type();
    const std::string gio = GioType(Head(files[i]));
    // A true comparison adds 1.
    oursFile += ours == reference[i];
    gioFile += gio == reference[i];
    oursGio += ours == gio;
    // Keyed by the pair of types, so three files with the same disagreement become one entry with
    // count 3.
    if (gio != reference[i]) ++gioMisses[gio + " where file says " + reference[i]];
    if (ours != reference[i]) misses.push_back(files[i] + ": ours " + ours + ", file " + reference[i]);
  }
  std::printf("%zu files\n", files.size());
  std::printf("ours (libmagic, %zu KiB prefix) = file --mime-type: %5.1f %%\n", zoltce::kSniffBytes / 1024,
              Percent(oursFile, files.size()));
  std::printf("GIO guess from the same bytes   = file --mime-type: %5.1f %%\n", Percent(gioFile, files.size()));
  std::printf("ours = GIO guess:                                   %5.1f %%\n", Percent(oursGio, files.size()));
  std::printf("ours against file, every disagreement:\n");
  for (const std::string& miss : misses) std::printf("  %s\n", miss.c_str());
  std::printf("GIO against file, by pair:\n");
  // The map orders the pairs by their text, not by count.
  for (const auto& [pair, count] : gioMisses) std::printf("  %4d  %s\n", count, pair.c_str());
  return 0;
}
