#ifndef ZOLTCE_TESTS_SUPPORT_MAKE_PDF_H_
#define ZOLTCE_TESTS_SUPPORT_MAKE_PDF_H_

// A valid PDF of `pages` A4 pages, page N (from 1) showing the line
// "Page N of the long document", for tests and benchmarks that need a
// long document without keeping one in the repository.

#include <cstdio>
#include <string>
#include <vector>

namespace zoltce_test {

inline std::string MakeLongPdf(int pages) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Count " + std::to_string(pages) + " /MediaBox [0 0 595 842] /Kids [" + kids + "] >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           std::to_string(5 + 2 * i) + " 0 R >>");
    const std::string stream = "BT /F1 12 Tf 72 770 Td (Page " + std::to_string(i + 1) + " of the long document) Tj ET";
    object("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (const std::size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_MAKE_PDF_H_
