#include "settings/Settings.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace backdrop::runner {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string shortNumber(double v) {
    char text[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v);
        return text;
    }
    std::snprintf(text, sizeof text, "%.17g", v);
    // The shortest text that reads back as the same double.
    for (int digits = 1; digits <= 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return text;
}

Setting make(std::string name, SettingKind kind, SettingScope scope, double low, double high, std::string help,
             std::string keyword = "") {
    Setting s;
    s.flag = "--" + name;
    if (keyword.empty()) {
        keyword = name;
        for (char &c : keyword)
            if (c == '-') c = '_';
    }
    s.name = std::move(name);
    s.keyword = std::move(keyword);
    s.kind = kind;
    s.scope = scope;
    s.low = low;
    s.high = high;
    s.help = std::move(help);
    return s;
}

std::vector<Setting> buildTable() {
    using K = SettingKind;
    using S = SettingScope;
    std::vector<Setting> t;
    t.push_back(make("train", K::Count, S::Model, 1, 100000,
                     "frames the model is fitted on (Mirosk) before it runs; without it, 100, or half the video "
                     "when it has fewer than 200 frames",
                     "training_frames"));
    t.push_back(make("epsilon", K::Number, S::Model, 0, 1, "step size of the per-frame update"));
    t.push_back(make("noise", K::Numbers, S::Model, 0, kInf,
                     "variance added to the covariance, one value or red,green,blue"));
    t.back().counts = {1, 3};
    t.push_back(make("z", K::Number, S::Model, 0, kInf,
                     "foreground frames in a row after which a pixel restarts its model (inf: never)"));
    t.back().lowOpen = true;
    t.back().infinityAllowed = true;
    t.push_back(make("threshold", K::Number, S::Model, 0, 1, "foreground where the background map is below this"));
    t.push_back(make("smooth", K::Flag, S::Model, 0, 1,
                     "smooth the background map along the frame's edges with Quellant", "smoothing"));
    t.push_back(make("smooth-window", K::Count, S::Model, 1, 31, "smoothing window size K (K x K), odd"));
    t.back().odd = true;
    t.push_back(make("smooth-h", K::Number, S::Model, 0, kInf, "smoothing bandwidth H"));
    t.back().lowOpen = true;
    t.push_back(make("cleanup", K::Flag, S::Model, 0, 1,
                     "3 x 3 closing then opening of the mask: fills pinholes, removes specks"));
    t.push_back(make("ghosts", K::Flag, S::Model, 0, 1,
                     "find foreground that is background in disguise (a region whose outline the frame runs smoothly "
                     "across while the model mean inside differs) and restart its pixels"));
    t.push_back(make("warm-start", K::Flag, S::Model, 0, 1,
                     "run the training frames once through the update before the first mask"));
    t.push_back(make("relight", K::Flag, S::Model, 0, 1,
                     "divide each frame by the light measured against the model on sure background before the update"));
    t.push_back(make("shadows", K::Flag, S::Model, 0, 1,
                     "count shadows (darker, same chromaticity, in a region that keeps the ground's texture) as "
                     "background"));
    t.push_back(make("shadow-ratio", K::Numbers, S::Model, 0, 1, "brightness ratio range of a shadow, low,high"));
    t.back().counts = {2};
    t.back().lowOpen = true;
    t.back().increasing = true;
    t.push_back(make("shadow-chroma", K::Number, S::Model, 0, kInf, "largest chromaticity change of a shadow"));
    t.back().lowOpen = true;
    t.push_back(make("shadow-texture", K::Number, S::Model, -1, 1,
                     "smallest correlation of a shadow's 5 x 5 brightness with the model's (-1: no texture test)"));
    t.push_back(make("shadow-regions", K::Flag, S::Model, 0, 1,
                     "a shadow pixel must also belong to a region whose gradients follow the model's and whose "
                     "brightness ratio hardly varies"));
    t.push_back(make("shadow-region-texture", K::Number, S::Model, -1, 1,
                     "smallest correlation of a shadow region's gradients with the model's"));
    t.push_back(make("shadow-region-spread", K::Number, S::Model, 0, kInf,
                     "largest standard deviation of a shadow region's brightness ratio"));
    t.push_back(make("maps", K::Flag, S::Run, 0, 1, "also write the background maps (bg%06d.png)"));
    t.push_back(make("preview", K::Flag, S::Run, 0, 1, "preview video: frame | background map | mask"));
    t.push_back(make("contact", K::Flag, S::Run, 0, 1, "contact sheet of a few frames", "contact_sheet"));
    t.push_back(make("contact-rows", K::Count, S::Run, 1, 50, "frames on the contact sheet"));
    t.push_back(make("max-frames", K::Count, S::Run, 0, 2147483647, "stop after this many frames (0: all)"));
    t.push_back(make("threads", K::Count, S::Run, 0, 1024,
                     "threads for the plug-ins, each on column tiles of the frame (0: the core count, shared among "
                     "--jobs; 1: whole frames)"));
    return t;
}

bool inRange(const Setting &s, double v) {
    if (std::isnan(v)) return false;
    if (std::isinf(v) && !s.infinityAllowed) return false;
    if (s.lowOpen ? !(v > s.low) : !(v >= s.low)) return false;
    if (s.highOpen ? !(v < s.high) : !(v <= s.high)) return false;
    if (s.kind == SettingKind::Count) {
        if (v != std::floor(v)) return false;
        if (s.odd && std::fmod(v, 2.0) == 0) return false;
    }
    return true;
}

std::string rangeText(const Setting &s) {
    const bool lowBound = std::isfinite(s.low), highBound = std::isfinite(s.high);
    if (lowBound && highBound && !s.lowOpen && !s.highOpen) return "from " + shortNumber(s.low) + " to " + shortNumber(s.high);
    std::string text;
    if (lowBound) text = (s.lowOpen ? "above " : "of at least ") + shortNumber(s.low);
    if (highBound) text += std::string(text.empty() ? "" : " and ") + (s.highOpen ? "below " : "at most ") + shortNumber(s.high);
    return text;
}

} // namespace

std::string Setting::requirement() const {
    switch (kind) {
    case SettingKind::Flag:
        return "must be on or off";
    case SettingKind::Count:
        return std::string("must be ") + (odd ? "an odd whole number " : "a whole number ") + rangeText(*this);
    case SettingKind::Number:
        return "must be a number " + rangeText(*this);
    case SettingKind::Numbers: {
        std::string how;
        if (counts == std::vector<std::size_t>{1, 3}) how = "one number or three (red,green,blue)";
        else if (counts == std::vector<std::size_t>{2} && increasing) how = "two numbers low,high, low below high";
        else how = std::to_string(counts.front()) + " numbers";
        return "must be " + how + ", each " + rangeText(*this);
    }
    }
    return "";
}

const std::vector<Setting> &settingsTable() {
    static const std::vector<Setting> table = buildTable();
    return table;
}

const Setting &setting(const std::string &name) {
    for (const Setting &s : settingsTable())
        if (s.name == name) return s;
    throw std::out_of_range("no setting named " + name);
}

RunSettings defaultRunSettings() {
    RunSettings r;
    r.fitTrainingToVideo = true;
    r.threads = 0;
    return r;
}

std::vector<double> settingValues(const Setting &s, const RunSettings &r) {
    const MaskSettings &m = r.mask;
    const std::string &n = s.name;
    if (n == "train") return {double(r.trainingFrames)};
    if (n == "epsilon") return {r.model.epsilon};
    if (n == "noise") return {r.model.noise[0], r.model.noise[1], r.model.noise[2]};
    if (n == "z") return {r.model.z};
    if (n == "threshold") return {m.threshold};
    if (n == "smooth") return {double(m.smoothing.enabled)};
    if (n == "smooth-window") return {double(m.smoothing.window)};
    if (n == "smooth-h") return {m.smoothing.h};
    if (n == "cleanup") return {double(m.cleanup)};
    if (n == "ghosts") return {double(m.ghosts.enabled)};
    if (n == "warm-start") return {double(m.warmStart)};
    if (n == "relight") return {double(m.relight)};
    if (n == "shadows") return {double(m.shadow.enabled)};
    if (n == "shadow-regions") return {double(m.shadow.regions)};
    if (n == "shadow-region-texture") return {m.shadow.evidence.minTexture};
    if (n == "shadow-region-spread") return {m.shadow.evidence.maxRatioSpread};
    if (n == "shadow-ratio") return {m.shadow.minRatio, m.shadow.maxRatio};
    if (n == "shadow-chroma") return {m.shadow.chroma};
    if (n == "shadow-texture") return {m.shadow.texture};
    if (n == "maps") return {double(r.writeMaps)};
    if (n == "preview") return {double(r.preview)};
    if (n == "contact") return {double(r.contactSheet)};
    if (n == "contact-rows") return {double(r.contactRows)};
    if (n == "max-frames") return {double(r.maxFrames)};
    if (n == "threads") return {double(r.threads)};
    throw std::out_of_range("no setting named " + n);
}

void setSetting(const Setting &s, RunSettings &r, std::vector<double> v, const std::string &label) {
    auto refuse = [&](const std::string &got) { throw SettingError(label + " " + s.requirement() + ", got " + got); };
    auto listText = [&] {
        std::string t;
        for (std::size_t i = 0; i < v.size(); ++i) t += (i ? "," : "") + shortNumber(v[i]);
        return t;
    };
    if (s.kind == SettingKind::Numbers) {
        bool countOk = false;
        for (std::size_t c : s.counts) countOk = countOk || v.size() == c;
        if (!countOk) refuse(listText());
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!inRange(s, v[i]) || (s.increasing && i > 0 && !(v[i] > v[i - 1]))) refuse(listText());
        if (v.size() == 1 && s.counts.back() == 3) v = {v[0], v[0], v[0]};
    } else {
        if (v.size() != 1) refuse(listText());
        if (s.kind == SettingKind::Flag ? !(v[0] == 0 || v[0] == 1) : !inRange(s, v[0])) refuse(shortNumber(v[0]));
    }
    MaskSettings &m = r.mask;
    const std::string &n = s.name;
    const double x = v[0];
    const int i = s.kind == SettingKind::Count ? static_cast<int>(x) : 0;
    if (n == "train") {
        r.trainingFrames = i;
        r.fitTrainingToVideo = false;
    } else if (n == "epsilon") r.model.epsilon = x;
    else if (n == "noise") for (int k = 0; k < 3; ++k) r.model.noise[k] = v[k];
    else if (n == "z") r.model.z = x;
    else if (n == "threshold") m.threshold = x;
    else if (n == "smooth") m.smoothing.enabled = x != 0;
    else if (n == "smooth-window") m.smoothing.window = i;
    else if (n == "smooth-h") m.smoothing.h = x;
    else if (n == "cleanup") m.cleanup = x != 0;
    else if (n == "ghosts") m.ghosts.enabled = x != 0;
    else if (n == "warm-start") m.warmStart = x != 0;
    else if (n == "relight") m.relight = x != 0;
    else if (n == "shadows") m.shadow.enabled = x != 0;
    else if (n == "shadow-regions") m.shadow.regions = x != 0;
    else if (n == "shadow-region-texture") m.shadow.evidence.minTexture = x;
    else if (n == "shadow-region-spread") m.shadow.evidence.maxRatioSpread = x;
    else if (n == "shadow-ratio") {
        m.shadow.minRatio = v[0];
        m.shadow.maxRatio = v[1];
    } else if (n == "shadow-chroma") m.shadow.chroma = x;
    else if (n == "shadow-texture") m.shadow.texture = x;
    else if (n == "maps") r.writeMaps = x != 0;
    else if (n == "preview") r.preview = x != 0;
    else if (n == "contact") r.contactSheet = x != 0;
    else if (n == "contact-rows") r.contactRows = i;
    else if (n == "max-frames") r.maxFrames = i;
    else if (n == "threads") r.threads = i;
    else throw std::out_of_range("no setting named " + n);
}

std::vector<double> parseSetting(const Setting &s, const std::string &text, const std::string &label) {
    std::vector<double> values;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = s.kind == SettingKind::Numbers ? text.find(',', at) : std::string::npos;
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const char *begin = part.c_str();
        char *end = nullptr;
        errno = 0;
        const double v = std::strtod(begin, &end);
        // Whole text only; "0x10" and the like are not numbers to us.
        if (part.empty() || std::isspace(static_cast<unsigned char>(part[0])) || end != begin + part.size() ||
            part.find_first_of("xXpP") != std::string::npos)
            throw SettingError(label + " " + s.requirement() + ", got " + text);
        values.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    RunSettings probe;
    setSetting(s, probe, values, label); // range check
    return values;
}

std::string settingsJson(const RunSettings &run) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const Setting &s : settingsTable()) {
        const std::vector<double> v = settingValues(s, run);
        if (s.name == "train" && run.fitTrainingToVideo) j[s.keyword] = nullptr;
        else if (s.kind == SettingKind::Flag) j[s.keyword] = v[0] != 0;
        else if (s.kind == SettingKind::Count) j[s.keyword] = static_cast<long long>(v[0]);
        else if (s.kind == SettingKind::Numbers) j[s.keyword] = v;
        else if (std::isinf(v[0])) j[s.keyword] = "inf"; // JSON has no infinity
        else j[s.keyword] = v[0];
    }
    return j.dump();
}

RunSettings settingsFromJson(const std::string &json) {
    RunSettings run = defaultRunSettings();
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &e) {
        throw SettingError(std::string("settings are not JSON: ") + e.what());
    }
    if (!j.is_object()) throw SettingError("settings must be a JSON object");
    for (const auto &[key, value] : j.items()) {
        const Setting *s = nullptr;
        for (const Setting &t : settingsTable())
            if (t.keyword == key) s = &t;
        if (!s) throw SettingError("no setting named " + key);
        if (value.is_null() && s->name == "train") continue;
        std::vector<double> v;
        if (value.is_array())
            for (const auto &x : value) v.push_back(x.is_number() ? x.get<double>() : NAN);
        else if (value.is_boolean()) v = {value.get<bool>() ? 1.0 : 0.0};
        else if (value.is_number()) v = {value.get<double>()};
        else if (value == "inf") v = {kInf};
        else v = {NAN};
        setSetting(*s, run, v, key);
    }
    return run;
}

std::string settingDefaultText(const Setting &s) { return settingText(s, defaultRunSettings()); }

std::string settingText(const Setting &s, const RunSettings &run) {
    const std::vector<double> v = settingValues(s, run);
    if (s.kind == SettingKind::Flag) return v[0] != 0 ? "on" : "off";
    std::string t;
    const bool same = s.counts == std::vector<std::size_t>{1, 3} && v[0] == v[1] && v[1] == v[2];
    for (std::size_t i = 0; i < (same ? 1 : v.size()); ++i) t += (i ? "," : "") + shortNumber(v[i]);
    return t;
}

} // namespace backdrop::runner
