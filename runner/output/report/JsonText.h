// JSON text of values whose strings are file names: bytes, not necessarily
// UTF-8. A byte that is not part of valid UTF-8 is written as the escape of
// a lone low surrogate, \udc80 to \udcff for bytes 0x80 to 0xff (Python reads
// it back with its "surrogateescape" convention: os.fsencode gives the
// bytes), and read back into the same byte, so a name survives the round
// trip whatever it holds. Everything else is plain JSON.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_JSON_TEXT_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_JSON_TEXT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace backdrop::runner {

// The value as JSON text (indent < 0: one line), with names kept as above.
std::string jsonText(const nlohmann::ordered_json &value, int indent = -1);

// Parses JSON text written by jsonText (or any JSON); throws
// nlohmann::json::exception for text that is not JSON.
nlohmann::ordered_json parseJsonText(const std::string &text);

// Whether the bytes are well-formed UTF-8.
bool isUtf8(const std::string &bytes);
// In order: text(run) for each run of well-formed UTF-8, stray(byte) for
// each byte outside one.
void splitUtf8(const std::string &bytes, const std::function<void(const std::string &)> &text,
               const std::function<void(uint8_t)> &stray);

} // namespace backdrop::runner

#endif
