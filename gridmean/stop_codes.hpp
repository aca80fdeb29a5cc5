// The stop codes: what gridmean writes after "STOP " on standard error when
// the content of an input makes it stop (exit status 0, after its diagnostic
// lines), each with what it means. The codes are the tool's own texts and
// are written exactly as here; two of them have a blank where the others
// have an underscore. gridmean stops with them, and gridmean-explain names
// them when it tells where gridmean would stop.
#pragma once

#include <iterator>
#include <string_view>

namespace gridmean {

struct StopCode {
  std::string_view code;
  std::string_view meaning;
};

inline constexpr StopCode kStopMonthlyHeader = {
    "tresel marker0",
    "a monthly file's header has fewer than 3 or more than 100 fields, or another count than the first file's"};
inline constexpr StopCode kStopMonthlyLine = {
    "drovik_marker0b", "a monthly data line has another number of fields than its header, or a cell outside the grid"};
inline constexpr StopCode kStopNoLocation = {
    "drovik marker1", "the record header has neither latitude and longitude nor GridX, GridY and which.bb"};
inline constexpr StopCode kStopNoWindow = {"drovik_marker2",
                                           "the record header lacks year.in, year.out, month.in or month.out"};
inline constexpr StopCode kStopRecordLine = {
    "drovik_marker3", "the record header has no idnumber column, or a record line another number of fields"};
inline constexpr StopCode kStopBadDates = {"drovik_marker4",
                                           "a record's year lies outside 1916..2016 or its month outside 1..12"};
inline constexpr StopCode kStopBadDomain = {"drovik_marker5", "a record's which.bb is not SFBA, SAC or LA"};

// Every stop code once, in the order of the run.
inline constexpr StopCode kStopCodes[] = {kStopMonthlyHeader, kStopMonthlyLine, kStopNoLocation, kStopNoWindow,
                                          kStopRecordLine,    kStopBadDates,    kStopBadDomain};
inline constexpr int kStopCodeCount = static_cast<int>(std::size(kStopCodes));

}  // namespace gridmean
