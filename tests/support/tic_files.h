#pragma once
// TIC files as the tests write them: lines ended by CR LF, as TIC files travel,
// and the files that several tests share (defined here, inline, so that a
// test's own constants may be built from them).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestin {

/// Lines joined and ended by CR LF.
std::string crlfLines(std::initializer_list<std::string_view> lines);

/// A well-formed TIC file: its items in the order a TIC processor writes
/// them: Area, Origin, From, File, Desc, LDesc, then any further lines.
struct TicFile {
    std::string area{};
    std::string origin = "2:2411/300";
    std::string from = "2:2411/300";
    std::string file{};
    std::string desc{};
    std::string ldesc{};
    std::vector<std::string> more{};  ///< Size, Crc, Path ... as whole lines
};

/// The file's text: "Area <area>", "Origin <origin>" ... each ended by CR LF.
std::string ticText(const TicFile& items);

/// A nodelist difference with nothing the filter objects to (ten lines).
inline const std::string kNodediffTic = ticText({
    .area = "NODEDIFF",
    .file = "NODEDIFF.A45",
    .desc = "Nodelist difference for day 045",
    .ldesc = "Weekly difference to the zone 2 nodelist",
    .more = {"Size 18764", "Crc 7C03A19E", "Path 2:2411/300 1739491200 Fri Feb 14 00:00:00 2025 UTC",
             "Seenby 2:2411/300"},
});
/// A short good file: six items and its size.
inline const std::string kGoodTic = ticText({.area = "NODEDIFF", .file = "NODEDIFF.A45",
                                             .desc = "Nodelist difference", .ldesc = "Weekly difference",
                                             .more = {"Size 18764"}});
/// An advert whose description starts with the single top-left corner: one
/// hit, one log line.
inline const std::string kBadTic = ticText({.area = "BBSADS", .origin = "2:2432/711", .file = "TWILITE.ZIP",
                                            .desc = "\xDA\xC4\xC4\xC4\xBF Twilight Harbour BBS",
                                            .ldesc = "Open every night", .more = {"Size 2875"}});

/// An advert of area `area` whose description starts with the single top-left
/// corner.
std::string badTic(std::string_view area);

}  // namespace kestin
