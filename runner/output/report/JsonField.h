// A value read from a results file (metrics.json, curves.json and the
// settings they hold) that checks what it is before it is used: a file may
// be truncated, edited or written by something else. Each check that fails
// throws std::runtime_error naming the file, where the value is and what
// it should be: "OUT/curves.json: settings.--threshold must be a number,
// got a string".
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_JSON_FIELD_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_JSON_FIELD_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace backdrop::runner {

class JsonField {
  public:
    // The whole of `file`, read and parsed (names kept as bytes, JsonText.h).
    static JsonField read(const std::string &file);
    JsonField(const nlohmann::ordered_json &value, std::string file, std::string where = "");

    bool has(const std::string &key) const; // an object holding key
    bool isNull() const { return value_->is_null(); }
    bool isNumber() const { return value_->is_number(); }
    // The member `key` of this object (which must be one, holding it).
    JsonField operator[](const std::string &key) const;

    double number() const;                   // any number
    double numberOrNaN() const;              // a number, or null for not-a-number
    long integer(long low, long high) const; // a whole number in [low, high]
    uint64_t count() const;                  // a whole number >= 0
    bool boolean() const;
    std::string text() const;
    std::vector<JsonField> elements() const; // of an array
    std::vector<std::pair<std::string, JsonField>> members() const; // of an object, in order
    const nlohmann::ordered_json &value() const { return *value_; }

    // Throws "FILE: WHERE WHAT".
    [[noreturn]] void fail(const std::string &what) const;

  private:
    void expect(bool ok, const std::string &kind) const;
    std::shared_ptr<const nlohmann::ordered_json> root_; // kept alive for read()
    const nlohmann::ordered_json *value_;
    std::string file_, where_;
};

} // namespace backdrop::runner

#endif
