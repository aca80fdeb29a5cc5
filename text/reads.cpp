/*
 * Runs the matching scan_* function on a field and passes its status through one shared check,
 * which turns it into true, false or the end of the run.
 */
#include "text/reads.hpp"

#include "text/run_end.hpp"

namespace text {

void read_failure(ReadStatus status, const std::source_location& where) { runtime_error(read_message(status), where); }

namespace {

bool checked(ReadStatus s, const std::source_location& where) {
  if (s == ReadStatus::value) return true;
  if (s == ReadStatus::no_value) return false;
  // No return follows because read_failure is [[noreturn]]; a blank field (end_of_file) ends the
  // run here too, unlike a slash, which returned false above.
  read_failure(s, where);
}

}  // namespace

bool read_integer(std::string_view field, std::int32_t& target, const std::source_location& where) {
  return checked(scan_integer(field, target), where);
}

bool read_real(std::string_view field, float& target, const std::source_location& where) {
  return checked(scan_real(field, target), where);
}

bool read_word(std::string_view field, Word& target, const std::source_location& where) {
  return checked(scan_word(field, target), where);
}

}  // namespace text
