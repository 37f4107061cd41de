// What a video's results were computed from, recorded beside them
// (provenance.json, written last) so that a resumed dataset run reuses them
// only for the same input, unchanged, and the same settings.
#ifndef BACKDROP_RUNNER_RUN_VIDEO_PROVENANCE_H
#define BACKDROP_RUNNER_RUN_VIDEO_PROVENANCE_H

#include "run/RunVideo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace backdrop::runner {

struct VideoProvenance {
    std::string input;              // the input's absolute path
    int frames = -1;                // files in input/ of a CDnet folder; -1 for a video file
    std::uint64_t files = 0, bytes = 0;
    std::int64_t newest = 0;        // latest modification time of those files, ns
    std::string digest;             // of every file's name, size and modification time
    nlohmann::ordered_json settings; // the settings that shape the outputs (all but the thread count)
};

// The provenance of results computed now from `input` with `settings`.
VideoProvenance provenanceOf(const std::string &input, const RunSettings &settings);

// Why results computed from `was` are not those `now` would give, as one
// clause ("its files changed: 21 files, 30712 bytes (was 20, 29101)");
// empty when they are the same.
std::string whyDifferent(const VideoProvenance &now, const VideoProvenance &was);

// OUT/provenance.json, written atomically.
void writeProvenance(const std::string &dir, const VideoProvenance &p);
// Reads it back; false with the reason when it is missing or not one.
bool readProvenance(const std::string &dir, VideoProvenance &p, std::string &why);

constexpr const char *kProvenanceFile = "provenance.json";

} // namespace backdrop::runner

#endif
