// zoltce: the command-line face of the library.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "verbs.h"

namespace {

struct Verb {
  const char* name;
  int (*run)(const zoltce_tool::Args&);
  const char* summary;
};

// Both the help text and the dispatch in main read this table, so a new row is enough to list a
// verb and make it callable; rows print in this order.
const Verb kVerbs[] = {
    {"extract", zoltce_tool::RunExtract, "print the metadata and text of files as JSON"},
    {"scan", zoltce_tool::RunScan, "walk trees and print one JSON line per file, each parsed in isolation"},
    {"keys", zoltce_tool::RunKeys, "list the metadata keys and their descriptors"},
};

int Usage(FILE* to) {
  std::fprintf(to, "usage: zoltce VERB [ARGS...]\n       zoltce --version\n\nverbs:\n");
  for (const Verb& verb : kVerbs) std::fprintf(to, "  %-10s %s\n", verb.name, verb.summary);
  std::fprintf(to, "\n'zoltce VERB --help' tells a verb's options and their defaults.\n");
  // Help that was asked for goes to stdout and exits 0; after a usage error it goes to stderr and
  // exits 2.
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") return Usage(stdout);
  if (name == "--version") {
    std::printf("zoltce %s\n", ZOLTCE_VERSION);
    return 0;
  }
  for (const Verb& verb : kVerbs) {
    // With "zoltce keys", argc is 2, so both pointers are equal and the verb gets no arguments;
    // "zoltce scan a" passes just "a".
    if (name == verb.name) return verb.run(zoltce_tool::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "zoltce: unknown verb '%s'\n", zoltce_tool::Printable(name).c_str());
  return Usage(stderr);
}
