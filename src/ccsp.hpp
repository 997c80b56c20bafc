#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"

// The control unit's frames: "#!#", the frame length in three hexadecimal
// digits, the body "#CMD#field#...#", an XOR checksum in two hexadecimal
// digits and a carriage return. Pure functions over bytes: the client and the
// test unit put their own input and output around them.
namespace tovarn::ccsp {

struct CcspMsg {
    std::string command;
    std::vector<std::string> fields;

    bool operator==(const CcspMsg&) const = default;
};

// The largest body the three-digit length field can announce (0xFFF - 9).
inline constexpr std::size_t kMaxBody = 4086;
// The largest whole frame: no frame reaches further from its "#!#".
inline constexpr std::size_t kMaxFrame = 0xFFF;

// The complete frame, carriage return included. An empty field goes out as
// one blank and every '#' in a field doubled. A body longer than kMaxBody is
// refused: its length would not fit the frame's length field.
base::Result<std::string, std::string> build_ccsp(std::string_view command,
                                                  const std::vector<std::string>& fields);

// One frame starting at the first byte; what follows it is ignored. Nothing
// for anything malformed, incomplete or wrongly summed (the data must also
// hold more than 12 bytes).
std::optional<CcspMsg> parse_ccsp(std::string_view data);

// The fields of the body part after the command's closing '#': "##" is a
// literal '#', a lone '#' ends a field, and text after the last '#' is dropped.
std::vector<std::string> parse_fields(std::string_view text);

struct Found {
    CcspMsg msg;
    std::size_t end;  // just past the frame's carriage return
};

// The frame at the first "#!#" of the data. Only that one is tried: a damaged
// frame there gives nothing even when a good one follows, and an incomplete
// one gives nothing until the rest has arrived.
std::optional<Found> parse_ccsp_first(std::string_view data);

// How many leading bytes of the data no frame can begin with: those ahead of
// the first "#!#", or, without one, all but a last "#" or "#!" that the next
// bytes may complete. Line noise, to be dropped.
std::size_t noise_ahead(std::string_view data);

}  // namespace tovarn::ccsp
