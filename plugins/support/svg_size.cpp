/*
 * Turns the size attributes of a drawing's root into whole pixel numbers and offers them as
 * metadata fields. Width and height are tried first as absolute lengths; unless both succeed, both
 * come from the viewBox, so the two sources never mix. When neither gives a usable size, nothing
 * is offered.
 */
#include "support/svg_size.h"

#include <cmath>
#include <string>
#include <vector>

#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_markup {

namespace {

using zoltce_plugin::FieldKind;

const FieldRow kWidthRow = {"width", CE::MD_PIXEL_WIDTH, FieldKind::kNumber};
const FieldRow kHeightRow = {"height", CE::MD_PIXEL_HEIGHT, FieldKind::kNumber};
const FieldRow kCountRow = {"pixels", CE::MD_PIXEL_COUNT, FieldKind::kNumber};

// A drawing larger than this on a side is no size but a typo or an attack
// on the product of the two.
constexpr double kMaxSide = 1e7;

struct Unit {
  std::string_view name;
  double pixels;
};
const Unit kUnits[] = {
    {"", 1}, {"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96},
};

// A length in an absolute unit, in pixels; false for relative ones.
bool Pixels(std::string_view text, double* pixels) {
  text = zoltce_plugin::TrimBlanks(text);
  // Only lower-case letters and '%' are peeled off the end, so "1e3" keeps its exponent, and
  // "25.4mm" splits into "25.4" and "mm", which comes to 96 pixels.
  std::size_t end = text.size();
  while (end > 0 && ((text[end - 1] >= 'a' && text[end - 1] <= 'z') || text[end - 1] == '%')) --end;
  const std::string_view unit = text.substr(end);
  double number = 0;
  if (!zoltce_plugin::ParseNumber(text.substr(0, end), &number)) return false;
  for (const Unit& entry : kUnits) {
    if (entry.name != unit) continue;
    *pixels = number * entry.pixels;
    return *pixels > 0 && *pixels <= kMaxSide;
  }
  return false;
}

// "min-x min-y width height", split by blanks or commas.
bool ViewBoxSize(std::string_view viewBox, double* width, double* height) {
  std::vector<double> numbers;
  std::string item;
  // One step past the end reads as a blank, which flushes the last number; "0,0 24 24" would
  // otherwise yield three.
  for (std::size_t i = 0; i <= viewBox.size(); ++i) {
    const char c = i < viewBox.size() ? viewBox[i] : ' ';
    if (c != ' ' && c != ',' && c != '\t' && c != '\n' && c != '\r') {
      item.push_back(c);
      continue;
    }
    double number = 0;
    if (item.empty()) continue;
    if (!zoltce_plugin::ParseNumber(item, &number)) return false;
    numbers.push_back(number);
    item.clear();
  }
  if (numbers.size() != 4 || !(numbers[2] > 0 && numbers[2] <= kMaxSide && numbers[3] > 0 && numbers[3] <= kMaxSide)) {
    return false;
  }
  *width = numbers[2];
  *height = numbers[3];
  return true;
}

}  // namespace

void OfferSvgSize(FieldCandidates& fields, std::string_view width, std::string_view height,
                  std::string_view viewBox) {
  double w = 0, h = 0;
  if (!(Pixels(width, &w) && Pixels(height, &h)) && !ViewBoxSize(viewBox, &w, &h)) return;
  // Rounding comes before the product, so the count matches the sides offered: 10.4 by 20.6 gives
  // 10 * 21 = 210. Sides up to 1e7 keep it within 1e14, which both double and long long hold
  // exactly.
  w = std::round(w), h = std::round(h);
  fields.Offer(kWidthRow, kRankDocument, std::to_string(static_cast<long long>(w)));
  fields.Offer(kHeightRow, kRankDocument, std::to_string(static_cast<long long>(h)));
  fields.Offer(kCountRow, kRankDocument, std::to_string(static_cast<long long>(w * h)));
}

}  // namespace zoltce_markup
