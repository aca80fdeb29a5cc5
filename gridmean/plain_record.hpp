// Plain record lines: the values a record needs, read in one pass straight
// from the line, without the field list.
//
// A line is plain when it has exactly the header's number of fields,
// separated by single commas, the last one not empty, and every column the
// record reads holds a value of the plainest form: an integer or a real as in
// text/plain_number.hpp, or, for which.bb, a word that begins with a letter
// and runs to the comma without a blank, tab, slash or semicolon. Columns the
// record does not read may hold anything but a comma.
//
// For a plain line, every value read here is the value that the field
// splitter and the list-directed reads give for its column, and the line has
// the header's field count; so locating the record from these values gives
// what locating it from the split line gives. Any other line is left to the
// general path (read_plain_record returns false).
#pragma once

#include <cstdint>

#include "gridmean/record_plan.hpp"
#include "text/field_read.hpp"
#include "text/fields.hpp"
#include "text/text.hpp"

namespace gridmean {

// What kind of value each column of the record table holds for the record,
// from the read plan; built once.
class PlainRecordLayout {
 public:
  enum class Kind : std::uint8_t { skip, integer, real, word };

  explicit PlainRecordLayout(const RecordReadPlan& plan);

  // Whether lines of this table can be read as plain lines at all: every
  // column the record reads lies among the first kMaxFields and is read
  // one way only.
  bool usable() const { return usable_; }
  int nfield() const { return nfield_; }
  Kind kind(int column) const { return kind_[column]; }

 private:
  int nfield_ = 0;
  bool usable_ = true;
  Kind kind_[text::kMaxFields + 1] = {};
};

// The values of a plain line by column number (1..kMaxFields); only the
// entries of the columns the layout reads are written.
struct PlainRecordValues {
  std::int32_t integer[text::kMaxFields + 1] = {};
  float real[text::kMaxFields + 1] = {};
  text::Word word[text::kMaxFields + 1];
};

// Reads a plain line; false (values partly written) for any other line.
bool read_plain_record(text::Text line, const PlainRecordLayout& layout, PlainRecordValues& values);

}  // namespace gridmean
