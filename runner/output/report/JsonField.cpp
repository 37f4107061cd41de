/*
 * Walks a parsed JSON tree and takes values out of it only after checking their kind. read parses
 * a file and gives the field of its root; operator[], elements and members step down from a field,
 * passing on the file name, a longer path and the shared root. The checks run through expect,
 * which hands a failure to fail, so the messages have one form. A field is a bare pointer into the
 * tree plus that shared root, which keeps the tree alive.
 */
#include "output/report/JsonField.h"
#include "output/report/JsonText.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace backdrop::runner {

using json = nlohmann::ordered_json;

namespace {

// Fractions get their own name so a failed whole-number check explains itself: 2.5 is "a
// fraction", 3.0 "a number". The sign is looked at for integers alone.
std::string kindOf(const json &v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return v.get<double>() == std::floor(v.get<double>()) ? "a number" : "a fraction";
    default: return v.get<double>() < 0 ? "a negative number" : "a number";
    }
}

// Numbers carry their value, as in "a fraction (2.5)"; for other kinds the content stays out of
// the message, however long it is.
std::string shown(const json &v) {
    if (!v.is_number()) return kindOf(v);
    return kindOf(v) + " (" + v.dump() + ")";
}

} // namespace

JsonField JsonField::read(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + file);
    std::shared_ptr<json> root;
    try {
        root = std::make_shared<json>(parseJsonText(text.str()));
    } catch (const json::exception &e) {
        // The library's message names the place: "syntax error while parsing value - ..."
        std::string what = e.what();
        // The library puts a bracketed id before its message; what follows the first "] " is kept,
        // or the whole text if there is none.
        const std::size_t colon = what.find("] ");
        throw std::runtime_error(file + ": not JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2)));
    }
    JsonField field(*root, file);
    // The constructor leaves root_ empty. Without this line the tree would be freed on return and
    // value_ would dangle.
    field.root_ = root;
    return field;
}

// Takes no ownership: a field built directly from a value needs the caller to keep that value
// alive.
JsonField::JsonField(const json &value, std::string file, std::string where)
    : value_(&value), file_(std::move(file)), where_(std::move(where)) {}

void JsonField::fail(const std::string &what) const {
    throw std::runtime_error(file_ + ": " + (where_.empty() ? "the file" : where_) + " " + what);
}

void JsonField::expect(bool ok, const std::string &kind) const {
    if (!ok) fail("must be " + kind + ", got " + shown(*value_));
}

// Does not throw on a value that is not an object, and a key holding null counts as present.
bool JsonField::has(const std::string &key) const { return value_->is_object() && value_->contains(key); }

JsonField JsonField::operator[](const std::string &key) const {
    expect(value_->is_object(), "an object");
    const auto it = value_->find(key);
    if (it == value_->end()) fail("has no \"" + key + "\"");
    JsonField member(*it, file_, where_.empty() ? key : where_ + "." + key);
    member.root_ = root_;
    return member;
}

double JsonField::number() const {
    expect(value_->is_number(), "a number");
    return value_->get<double>();
}

// JSON has no NaN, so null stands for it. A missing key is a different case and already throws in
// operator[].
double JsonField::numberOrNaN() const { return value_->is_null() ? std::nan("") : number(); }

// A float without a fraction passes too: with the range 0 to 10, 3.0 gives 3, while 2.5 and 11
// throw.
long JsonField::integer(long low, long high) const {
    const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    expect(value_->is_number_integer() || (value_->is_number_float() && value_->get<double>() == std::floor(value_->get<double>())),
           range);
    const double v = value_->get<double>();
    expect(v >= static_cast<double>(low) && v <= static_cast<double>(high), range);
    return value_->is_number_float() ? static_cast<long>(v) : value_->get<long>();
}

// Stricter than integer: 3.0 is refused, because it is stored as a float.
uint64_t JsonField::count() const {
    expect(value_->is_number_unsigned() || (value_->is_number_integer() && value_->get<long long>() >= 0),
           "a whole number of at least 0");
    return value_->get<uint64_t>();
}

bool JsonField::boolean() const {
    expect(value_->is_boolean(), "true or false");
    return value_->get<bool>();
}

std::string JsonField::text() const {
    expect(value_->is_string(), "a string");
    return value_->get<std::string>();
}

std::vector<JsonField> JsonField::elements() const {
    expect(value_->is_array(), "an array");
    std::vector<JsonField> out;
    for (std::size_t i = 0; i < value_->size(); ++i) {
        // The index joins the path, so a member of the third element of "scored" reads
        // "scored[2].frame" in a message.
        JsonField e((*value_)[i], file_, (where_.empty() ? "the list" : where_) + "[" + std::to_string(i) + "]");
        e.root_ = root_;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::pair<std::string, JsonField>> JsonField::members() const {
    expect(value_->is_object(), "an object");
    std::vector<std::pair<std::string, JsonField>> out;
    for (const auto &[key, v] : value_->items()) {
        JsonField m(v, file_, where_.empty() ? key : where_ + "." + key);
        m.root_ = root_;
        out.emplace_back(key, std::move(m));
    }
    return out;
}

} // namespace backdrop::runner
