#ifndef ZOLTCE_TESTS_SUPPORT_TEXT_PDF_H_
#define ZOLTCE_TESTS_SUPPORT_TEXT_PDF_H_

// A minimal, valid PDF with one page per entry of `pages`, each string of an
// entry drawn as a line of text, so that tests and benchmarks need no
// fixture from elsewhere. Lines must not contain "(", ")" or "\".

#include <cstdio>
#include <string>
#include <vector>

namespace zoltce_test {

inline std::string MakeTextPdf(const std::vector<std::vector<std::string>>& pages) {
  const int pageCount = static_cast<int>(pages.size());
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content
  // stream for each page.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pageCount; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pageCount; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    std::string stream = "BT /F1 10 Tf 12 TL 40 760 Td\n";
    for (const std::string& line : pages[i]) stream += "(" + line + ") Tj T*\n";
    stream += "ET";
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// `pages` pages, page N (from 1) showing "Page N of the long document": a
// long document without keeping one in the repository.
inline std::string MakeLongPdf(int pages) {
  std::vector<std::vector<std::string>> lines;
  for (int i = 1; i <= pages; ++i) lines.push_back({"Page " + std::to_string(i) + " of the long document"});
  return MakeTextPdf(lines);
}

}  // namespace zoltce_test

#endif  // ZOLTCE_TESTS_SUPPORT_TEXT_PDF_H_
