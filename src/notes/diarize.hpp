// Speaker names proven by the transcript itself. The language model may name
// a slot only with a verbatim quote as evidence; a name is kept only when
// that quote, folded for case and spacing, is long enough and stands in the
// transcript that was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "notes/speakers.hpp"

namespace notes::diarize {

// One transcript piece as the caller passes it.
struct Line {
    std::string text;
    std::uint32_t slot = 0;
};

// One name the model proposed.
struct Named {
    std::uint32_t slot = 0;
    std::string name;
    std::string evidence;
    bool operator==(const Named&) const = default;
};

// Splits at runs of Unicode white space, drops empty pieces, joins with one
// space and lower-cases fully.
std::string squash(std::string_view text);

// Asks the model who speaks on each slot and records every name it proves
// in `map`; the number of names accepted (0 with no request when fewer than
// two slots speak). On an error `map` is unchanged.
std::expected<std::size_t, std::string> name_speakers(const std::string& key, const std::vector<Line>& lines,
                                                      const std::vector<std::string>& candidates,
                                                      speakers::SpeakerMap& map);

// The evidence test over the model's items, recording the accepted ones in
// `map`; `transcript` is the tagged text that was sent. The number accepted.
std::size_t apply(const std::vector<Named>& items, std::string_view transcript, const std::vector<Line>& lines,
                  speakers::SpeakerMap& map);

}  // namespace notes::diarize
