// The plug-ins' shared mapping: each converter into the JSON type of a real
// catalogue key, on good and bad input; tables applied with their
// fallbacks; tables that do not fit the catalogue refused; the Dublin Core
// table with a format's own rows ahead of it; the known document type
// left out of bytes that come in pieces and may fail.

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/dublin_core.h"
#include "support/fields.h"
#include "support/known_doctype.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldRow;
using zoltce_plugin::FieldValues;

namespace {

// One row of the conversion table: a source field's values go in under a kind and a catalogue key,
// and `expected` gives both the value and the JSON type that must come out.
struct ConvertCase {
  FieldKind kind;
  // A reference, so the string it names must outlive the table.
  const std::string& key;
  // A source may give a field several values or none: {" ", "Second value"} tests that a blank one
  // is passed over, {} that nothing is stored.
  FieldValues values;
  Json::Value expected;  // null: nothing is stored
};

Json::Value None() { return Json::Value(); }
// Goes through Json::Int64 so that values beyond 32 bits, such as 9223372036854775807, keep their
// digits and the JSON type is integer.
Json::Value Int(std::int64_t v) { return Json::Value(Json::Int64(v)); }

// The kind says how to read the text, the key's catalogue type says what is stored. So 28/10 is
// the integer 3 under MD_F_NUMBER but the text "2.8" under MD_APERTURE. Input that converts only
// in part, such as "12abc" or "28/", counts as bad and stores nothing.
TEST(PluginFieldsTest, ConvertersYieldTheCatalogueType) {
  // Dates are seconds since 1970 in UTC: 2023-07-01 is 1688169600, 12:30 adds 45000 to give
  // 1688214600, and an offset of +02:00 takes 7200 off again, with the half second dropped.
  // 01:02:03 is 3600 + 120 + 3 = 3723. 1500 ms is the real 1.5, while 125000 ms is the integer
  // 125. Flash values 25 and 16 follow their lowest bit, set in the first and clear in the second.
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD.
  const ConvertCase cases[] = {
      {FieldKind::kString, CE::MD_TITLE, {"  A title \n"}, "A title"},
      {FieldKind::kString, CE::MD_TITLE, {" ", "Second value"}, "Second value"},
      {FieldKind::kString, CE::MD_TITLE, {"   "}, None()},
      {FieldKind::kString, CE::MD_TITLE, {"caf\xE9"}, "caf\xEF\xBF\xBD"},
      {FieldKind::kList, CE::MD_KEYWORDS, {"sales", " ", " quarterly "}, "sales, quarterly"},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"42"}, Int(42)},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {" +3 "}, Int(3)},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"-7"}, Int(-7)},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"9223372036854775807"}, Int(9223372036854775807)},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"99999999999999999999"}, None()},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"12abc"}, None()},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"4.5"}, None()},
      {FieldKind::kInteger, CE::MD_NUMBER_OF_PAGES, {"+-4"}, None()},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"3/12"}, Int(3)},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {" 03 / 12 "}, Int(3)},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"7"}, Int(7)},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"/12"}, None()},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"3/x"}, None()},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"-1"}, None()},
      {FieldKind::kOrdinal, CE::MD_AUDIO_TRACK_NUMBER, {"A1"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"28/10"}, Int(3)},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"2.4"}, Int(2)},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"-28/10"}, Int(-3)},
      {FieldKind::kNumber, CE::MD_EXPOSURE_TIME_SECONDS, {"1/250"}, Int(0)},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"0/0"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"5/0"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"1e300"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"1e400"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"nan"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"inf"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"28/"}, None()},
      {FieldKind::kNumber, CE::MD_F_NUMBER, {"f/2.8"}, None()},
      {FieldKind::kNumber, CE::MD_APERTURE, {"28/10"}, "2.8"},
      {FieldKind::kNumber, CE::MD_APERTURE, {"297/100"}, "2.97"},
      {FieldKind::kNumber, CE::MD_APERTURE, {"1/250"}, "0.004"},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-07-01"}, Int(1688169600)},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-07-01T12:30:00Z"}, Int(1688214600)},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-07-01T12:30:00.5+02:00"}, Int(1688207400)},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023:07:01 12:30:00"}, Int(1688214600)},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-07-01 12:30:00 +0200"}, Int(1688207400)},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-07-01 12:30:00 Z"}, None()},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"0000:00:00 00:00:00"}, None()},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023-13-01"}, None()},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"2023:07-01"}, None()},
      {FieldKind::kDate, CE::MD_CONTENT_CREATION_DATE, {"yesterday"}, None()},
      {FieldKind::kYear, CE::MD_RECORDING_YEAR, {"2019-03-14 09:30:00"}, Int(2019)},
      {FieldKind::kYear, CE::MD_RECORDING_YEAR, {"1998"}, Int(1998)},
      {FieldKind::kYear, CE::MD_RECORDING_YEAR, {"14/03/2019"}, None()},
      {FieldKind::kYear, CE::MD_RECORDING_YEAR, {"98"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"01:02:03"}, Int(3723)},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"02:03.5"}, 123.5},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"12.5"}, 12.5},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1/25"}, 0.04},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"-5"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1:60:00"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1.5:00"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1:2:3:4"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1::3"}, None()},
      {FieldKind::kDuration, CE::MD_DURATION_SECOND, {"1:-2"}, None()},
      {FieldKind::kMilliseconds, CE::MD_DURATION_SECOND, {"125000"}, Int(125)},
      {FieldKind::kMilliseconds, CE::MD_DURATION_SECOND, {"1500"}, 1.5},
      {FieldKind::kMilliseconds, CE::MD_DURATION_SECOND, {"-1"}, None()},
      {FieldKind::kBoolean, CE::MD_FLASH_ON_OFF, {"1"}, true},
      {FieldKind::kBoolean, CE::MD_FLASH_ON_OFF, {"0"}, false},
      {FieldKind::kBoolean, CE::MD_FLASH_ON_OFF, {"25"}, true},  // fired, auto mode
      {FieldKind::kBoolean, CE::MD_FLASH_ON_OFF, {"16"}, false},  // off, compulsory
      {FieldKind::kBoolean, CE::MD_HAS_ALPHA_CHANNEL, {"Yes"}, true},
      {FieldKind::kBoolean, CE::MD_HAS_ALPHA_CHANNEL, {"FALSE"}, false},
      {FieldKind::kBoolean, CE::MD_HAS_ALPHA_CHANNEL, {"off"}, false},
      {FieldKind::kBoolean, CE::MD_HAS_ALPHA_CHANNEL, {"maybe"}, None()},
      {FieldKind::kBoolean, CE::MD_HAS_ALPHA_CHANNEL, {"-1"}, None()},
      // A kind that does not fit the key's type stores nothing.
      {FieldKind::kBoolean, CE::MD_TITLE, {"yes"}, None()},
      {FieldKind::kString, CE::MD_NUMBER_OF_PAGES, {"2"}, None()},
      {FieldKind::kString, CE::MD_TITLE, {}, None()},
  };
  for (const ConvertCase& c : cases) {
    // The last case has no values, and front() on an empty vector is undefined.
    const std::string shown = c.values.empty() ? "(none)" : c.values.front();
    SCOPED_TRACE(c.key + " from \"" + shown + "\"");
    // A fresh object for each case, so that a value left by an earlier one cannot satisfy the
    // check.
    Json::Value out;
    // The return value and the object are checked separately: the two must agree on whether
    // something was stored.
    const bool stored = zoltce_plugin::StoreField(out, c.key, c.kind, c.values);
    EXPECT_EQ(stored, !c.expected.isNull());
    // Leaves before the comparisons below, where operator[] on the non-const `out` would itself
    // insert a null member under the key.
    if (c.expected.isNull()) {
      EXPECT_FALSE(out.isMember(c.key)) << CE::toString(out);
      continue;
    }
    // asDouble() below also accepts an integer, so without this check an integer stored where a
    // real is expected could pass.
    EXPECT_EQ(out[c.key].type(), c.expected.type()) << CE::toString(out);
    if (c.expected.type() == Json::realValue) {
      // Allows a few units in the last place, since a quotient such as 1/25 need not be the same
      // double as the literal 0.04.
      EXPECT_DOUBLE_EQ(out[c.key].asDouble(), c.expected.asDouble());
    } else {
      EXPECT_EQ(out[c.key], c.expected);
    }
  }
}

// Row order gives fallbacks per key: a value that is blank or does not
// convert lets the next row try; the first value stored wins, and replaces
// what `out` held.
TEST(PluginFieldsTest, RowsInOrderAreFallbacks) {
  // Two keys have two rows here. "Title" is blank and "Created" is garbage in the input, so "Name"
  // and "Taken" must supply the values.
  const FieldRow first[] = {
      {"Title", CE::MD_TITLE, FieldKind::kString},
      {"Name", CE::MD_TITLE, FieldKind::kString},
      {"Created", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
      {"Taken", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
      {"Pages", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
  };
  // The fallback also crosses tables: "Pages" fails in the first one, so "Count" gives 12.
  // "Heading" has a good value but comes after "Name" has filled the title. "Missing" is not in
  // the input at all.
  const FieldRow second[] = {
      {"Heading", CE::MD_TITLE, FieldKind::kString},
      {"Count", CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
      {"Missing", CE::MD_COMMENT, FieldKind::kString},
  };
  const FieldMap library = {
      {"Title", {"  "}},  {"Name", {"The name"}}, {"Heading", {"Not taken"}}, {"Created", {"garbage"}},
      {"Taken", {"2023:07:01 12:30:00"}},         {"Pages", {"many"}},       {"Count", {"12"}},
  };
  Json::Value out;
  // Stored beforehand to show that a converted field overwrites it: 1 must become 1688214600.
  out[CE::MD_CONTENT_CREATION_DATE] = Json::Int64(1);  // from the file system
  // The order of the tables matters as much as that of the rows: with `second` ahead, the title
  // would be "Not taken".
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(library), {first, second}, out);
  Json::Value expected;
  expected[CE::MD_TITLE] = "The name";
  expected[CE::MD_CONTENT_CREATION_DATE] = Json::Int64(1688214600);
  expected[CE::MD_NUMBER_OF_PAGES] = Json::Int64(12);
  // Compares the whole object, so an extra member, such as a null or empty comment from the
  // "Missing" row, fails too.
  EXPECT_EQ(out, expected) << CE::toString(out);
}

TEST(PluginFieldsTest, TablesThatDoNotFitTheCatalogueAreRefused) {
  const std::string notAKey = "ZOLTMDNoSuchKey";
  const FieldRow unknown[] = {{"Title", notAKey, FieldKind::kString}};
  // The first row is good and only the second is wrong, an integer kind on a boolean key. The last
  // check of this test depends on that order.
  const FieldRow misfit[] = {
      {"Title", CE::MD_TITLE, FieldKind::kString},
      {"Flash", CE::MD_FLASH_ON_OFF, FieldKind::kInteger},
  };
  // MD_F_NUMBER and MD_APERTURE store different JSON types, and kNumber must be accepted for both.
  const FieldRow fits[] = {
      {"Flash", CE::MD_FLASH_ON_OFF, FieldKind::kBoolean},
      {"FNumber", CE::MD_F_NUMBER, FieldKind::kNumber},
      {"Aperture", CE::MD_APERTURE, FieldKind::kNumber},
      {"Length", CE::MD_DURATION_SECOND, FieldKind::kMilliseconds},
  };
  // The check returns a message, empty when the rows fit. It has to name the offending row so that
  // whoever wrote the table can find it.
  EXPECT_NE(zoltce_plugin::CheckFieldRows(unknown).find(notAKey), std::string::npos);
  EXPECT_NE(zoltce_plugin::CheckFieldRows(misfit).find("Flash"), std::string::npos);
  EXPECT_EQ(zoltce_plugin::CheckFieldRows(fits), "");
  const FieldMap library = {{"Title", {"A title"}}};
  Json::Value out;
  // The good title row has a value waiting and stands before the bad row, in the second table. An
  // empty `out` afterwards shows that the tables are checked before the first value is stored, not
  // row by row along the way.
  EXPECT_THROW(zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(library), {fits, misfit}, out), std::logic_error);
  EXPECT_TRUE(out.empty()) << "nothing is stored by a table refused";
}

// A package document as an e-book holds it: repeated creators and
// languages kept, a format's own row for a key ahead of the shared one.
TEST(PluginFieldsTest, DublinCoreTableWithAFormatsOwnRows) {
  // Checked by itself first, because a shared table that did not fit would make ApplyFields throw
  // below.
  EXPECT_EQ(zoltce_plugin::CheckFieldRows(zoltce_plugin::DublinCoreFields()), "");
  // Aims at the same key as the package's "description", so being listed first decides which of
  // the two is stored.
  const FieldRow own[] = {{"subtitle", CE::MD_DESCRIPTION, FieldKind::kString}};
  const FieldMap package = {
      {"title", {"Война и мир"}},
      {"creator", {"Лев Толстой", "Aylmer Maude"}},
      {"language", {"ru", "en"}},
      {"identifier", {"urn:isbn:9780000000000"}},
      {"publisher", {"Example Press"}},
      {"rights", {"Public domain"}},
      {"description", {"Not taken: the subtitle comes first"}},
      {"subtitle", {"A novel"}},
      {"date", {"1869"}},
  };
  Json::Value out;
  // `own` must come first: in the other order the description would win and the subtitle would go
  // unused.
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(package), {own, zoltce_plugin::DublinCoreFields()}, out);
  Json::Value expected;
  expected[CE::MD_TITLE] = "Война и мир";
  // Repeated values are joined with a comma and a space, in the order the source gives them.
  expected[CE::MD_AUTHORS] = "Лев Толстой, Aylmer Maude";
  expected[CE::MD_LANGUAGES] = "ru, en";
  expected[CE::MD_IDENTIFIER] = "urn:isbn:9780000000000";
  expected[CE::MD_PUBLISHERS] = "Example Press";
  expected[CE::MD_COPYRIGHT] = "Public domain";
  expected[CE::MD_DESCRIPTION] = "A novel";
  // The package also has a "date" of "1869", which `expected` leaves out: no member may appear for
  // it.
  EXPECT_EQ(out, expected) << CE::toString(out);
}

// `bytes` a few at a time, then a failure when `fails`.
class PiecesSource : public zoltce_plugin::ByteSource {
 public:
  PiecesSource(std::string bytes, bool fails) : bytes_(std::move(bytes)), fails_(fails) {}
  // Returns the count of bytes copied, 0 at the end and -1 on failure. `size` should be positive,
  // since a request for 0 bytes returns 0 and looks like the end.
  int Read(char* buffer, int size) override {
    // The failure comes after the last byte has been handed out, and again on later calls, because
    // `at_` stays where it is.
    if (at_ == bytes_.size()) return fails_ ? -1 : 0;
    // Three bytes at most, so that "<!DOCTYPE" is split over several reads whatever the caller
    // asks for.
    const std::size_t count = std::min<std::size_t>({3, bytes_.size() - at_, static_cast<std::size_t>(size)});
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return static_cast<int>(count);
  }

 private:
  std::string bytes_;
  bool fails_;
  // Stays at or below bytes_.size(), which keeps the subtraction in Read from wrapping.
  std::size_t at_ = 0;
};

// What a reader gets, in pieces of `chunk` bytes: the bytes, and whether a
// failure came at their end.
std::pair<std::string, bool> ReadAll(zoltce_plugin::ByteSource& source, int chunk) {
  std::string bytes;
  std::vector<char> buffer(static_cast<std::size_t>(chunk));
  for (;;) {
    const int got = source.Read(buffer.data(), chunk);
    // Bytes gathered before a failure are returned along with it, so a test can check both.
    if (got <= 0) return {bytes, got < 0};
    // The length is passed because a piece has no terminating NUL.
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The declaration goes, whether the input comes in pieces shorter than it
// and the reader asks for less than the prolog; the rest and a failure of
// the input after it pass as they were.
TEST(KnownDoctypeTest, LeavesOutTheDeclarationAndKeepsTheRest) {
  const std::string body = "<abiword>" + std::string(10000, 'x') + "</abiword>";
  // Has one identifier in double quotes, the other in single quotes, and a space before the
  // closing bracket, so the end of the declaration must be found with each of these.
  const std::string doctype = "<!DOCTYPE abiword PUBLIC \"-//ABISOURCE//DTD AWML 1.0 Strict//EN\" 'awml.dtd' >";
  for (const bool fails : {false, true}) {
    // One byte at a time, a few, and 65536, which is more than the whole input of some ten
    // thousand bytes.
    for (const int chunk : {1, 7, 1 << 16}) {
      SCOPED_TRACE(std::to_string(chunk) + (fails ? ", failing" : ""));
      const auto source = zoltce_plugin::SkipKnownDoctype(
          std::make_unique<PiecesSource>("<?xml version='1.0'?>\n" + doctype + "\n" + body, fails), "abiword");
      const auto [bytes, failed] = ReadAll(*source, chunk);
      // Both newlines stay, the one before the declaration and the one after it: just the
      // declaration itself is cut out.
      EXPECT_EQ(bytes, "<?xml version='1.0'?>\n\n" + body);
      EXPECT_EQ(failed, fails);
    }
  }
  // Shorter than the prolog's bound, failing within it.
  const auto source = zoltce_plugin::SkipKnownDoctype(std::make_unique<PiecesSource>(doctype + "<abiword/>", true),
                                                      "abiword");
  // The ten bytes after the declaration must still arrive before the failure is reported, here
  // over reads of at most five bytes.
  EXPECT_EQ(ReadAll(*source, 5), std::make_pair(std::string("<abiword/>"), true));
  // A null source gives null back, so a caller can pass on a failed open and test the result once.
  EXPECT_EQ(zoltce_plugin::SkipKnownDoctype(nullptr, "abiword"), nullptr);
}

}  // namespace
