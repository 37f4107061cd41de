/*
 * Holds a table that ties fields of the run settings to their names, ranges and help, and moves
 * values between those fields, text and JSON. Every value travels as a list of doubles, whatever
 * type its field has, so one set of checks serves them all. Text goes through parseSetting and
 * JSON through settingsFromJson; both end in setSetting, which checks the list and only then calls
 * the row's setter. The way out is settingValues, from which settingsJson and settingText choose
 * their form by kind. The table is built once, on first use, and is constant afterwards, so
 * references and pointers to its rows stay valid.
 */
#include "settings/Settings.h"
#include "base/MemorySize.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

namespace backdrop::runner {

namespace {

// As a row's high this means no upper bound. It does not by itself let the value infinity in; that
// takes withInfinity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text for a number in messages and help. Whole values below 1e15 are printed in full, so 100000
// does not become 1e+05; the rest get as few digits as still read back exactly, so 0.25 fails at
// one digit (0.2) and is taken at two.
std::string shortNumber(double v) {
    char text[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v);
        return text;
    }
    // Seventeen significant digits identify any double, so the loop below returns for every value
    // that equals itself, infinity included ("inf"). This longer text is left for NaN, which
    // compares unequal to everything.
    std::snprintf(text, sizeof text, "%.17g", v);
    // The shortest text that reads back as the same double.
    for (int digits = 1; digits <= 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return text;
}

using Values = std::vector<double>;

// The field at the end of a path of members: follow(r, &RunSettings::mask,
// &MaskSettings::threshold) is r.mask.threshold.
template <class X> X &follow(X &x) { return x; }
// Applies one member pointer and recurses on the result until the overload above ends the path.
// decltype(auto) keeps the result a reference; with plain auto the setters would write to a copy
// and the settings would not change.
template <class X, class Member, class... Rest> decltype(auto) follow(X &x, Member member, Rest... rest) {
    return follow(x.*member, rest...);
}

// A getter and a setter that hide the field's type behind a list of doubles. The setter checks
// nothing: setSetting must have approved the length and range of the list first.
struct Access {
    std::function<Values(const RunSettings &)> get;
    std::function<void(RunSettings &, const Values &)> set;
};

// One number, whole number, flag or choice (an enum, held as its value) of the settings.
template <class... Path> Access field(Path... path) {
    // Both lambdas capture the path by value because they live on in the table after field has
    // returned.
    return {[=](const RunSettings &r) {
                const auto &f = follow(r, path...);
                // An enum goes through int both ways, so its enumerators must count up from 0 in
                // the order of the row's words for the index in choices to match.
                if constexpr (std::is_enum_v<std::remove_cv_t<std::remove_reference_t<decltype(f)>>>)
                    return Values{static_cast<double>(static_cast<int>(f))};
                else
                    return Values{static_cast<double>(f)};
            },
            [=](RunSettings &r, const Values &v) {
                auto &f = follow(r, path...);
                using F = std::remove_reference_t<decltype(f)>;
                // Only the first value is read, so the list must not be empty. The cast drops any
                // fraction, which is why inRange refuses a count such as 2.5 beforehand instead of
                // letting it become 2.
                if constexpr (std::is_enum_v<F>) f = static_cast<F>(static_cast<int>(v[0]));
                else f = static_cast<F>(v[0]);
            }};
}

// A row of the table; the chained calls set what most rows leave alone.
struct Row : Setting {
    // Fills the Setting part of a row from its arguments. Row adds functions but no data, so
    // nothing is lost when a Row is stored as a plain Setting in the vectors below.
    Row(std::string name, SettingKind kind_, SettingScope scope_, double low_, double high_, Access access,
        std::string help_) {
        // The flag and the keyword are derived while the parameter still holds its text; the move
        // into this->name further down must stay after them. "smooth-window" gives
        // "--smooth-window" and "smooth_window".
        flag = "--" + name;
        keyword = name;
        for (char &c : keyword)
            if (c == '-') c = '_';
        this->name = std::move(name);
        kind = kind_;
        scope = scope_;
        low = low_;
        high = high_;
        help = std::move(help_);
        get = std::move(access.get);
        set = std::move(access.set);
    }
    // Replaces the keyword only; the name and the flag keep their spelling. The keyword is also
    // the JSON key, so changing one changes which stored settings can be read back.
    Row &as(std::string pythonKeyword) { return keyword = std::move(pythonKeyword), *this; }
    Row &aboveLow() { return lowOpen = true, *this; }
    Row &oddOnly() { return odd = true, *this; }
    Row &withInfinity() { return infinityAllowed = true, *this; }
    Row &lengths(std::vector<std::size_t> taken) { return counts = std::move(taken), *this; }
    Row &rising() { return increasing = true, *this; }
    // A Choice: the words in the order of the enum's values.
    Row &among(std::vector<std::string> words) {
        // The largest valid index, so two words give 1. It overrides the high passed to the
        // constructor, which is why a choice row can give 0 there, and it must be taken before the
        // words are moved away.
        high = static_cast<double>(words.size()) - 1;
        return choices = std::move(words), *this;
    }
};

// --train: set, it also ends the fitting of the training length to the video.
const Access kTraining{[](const RunSettings &r) { return Values{double(r.trainingFrames)}; },
                       [](RunSettings &r, const Values &v) {
                           // The two fields change together: while fitTrainingToVideo is true,
                           // settingsJson writes null for this setting and the number would be
                           // lost on the way through JSON.
                           r.trainingFrames = static_cast<int>(v[0]);
                           r.fitTrainingToVideo = false;
                       }};
// The getter returns three values, and the setter copies as many as it is given. It relies on
// setSetting having widened a single value to three; a list of one would change only the first
// channel.
const Access kNoise{[](const RunSettings &r) { return Values(r.model.noise, r.model.noise + 3); },
                    [](RunSettings &r, const Values &v) { std::copy(v.begin(), v.end(), r.model.noise); }};
const Access kShadowRatio{[](const RunSettings &r) { return Values{r.mask.shadow.minRatio, r.mask.shadow.maxRatio}; },
                          [](RunSettings &r, const Values &v) {
                              // The order low, high is guaranteed by the row's lengths and rising
                              // checks, not here.
                              r.mask.shadow.minRatio = v[0];
                              r.mask.shadow.maxRatio = v[1];
                          }};

// Short names for the rows below.
using K = SettingKind;
using S = SettingScope;
using R = RunSettings;
using M = MaskSettings;
using Sh = ShadowSettings;
using Model = ModelSettings;

// The model and the steps from its map to the mask.
std::vector<Setting> modelRows() {
    // Arguments run name, kind, scope, low, high, access, help. No defaults stand here, since they
    // are read from a fresh RunSettings. The order of the rows is also the order of the keys in
    // settingsJson.
    return {
        Row("train", K::Count, S::Model, 1, 100000, kTraining,
            "frames the model is fitted on (Mirosk) before it runs; without it, 100, or half the video when it has "
            "fewer than 200 frames")
            .as("training_frames"),
        Row("epsilon", K::Number, S::Model, 0, 1, field(&R::model, &Model::epsilon), "step size of the per-frame update"),
        Row("noise", K::Numbers, S::Model, 0, kInf, kNoise, "variance added to the covariance, one value or red,green,blue")
            .lengths({1, 3}),
        Row("z", K::Number, S::Model, 0, kInf, field(&R::model, &Model::z),
            "foreground frames in a row after which a pixel restarts its model (inf: never)")
            .aboveLow()
            .withInfinity(),
        Row("precision", K::Choice, S::Model, 0, 0, field(&R::model, &Model::precision),
            "the model's arithmetic: exact (the plug-ins' model, bit for bit) or fast (a single-precision model in "
            "the engine: close to exact, not its bits)")
            .among({"exact", "fast"}),
        Row("threshold", K::Number, S::Model, 0, 1, field(&R::mask, &M::threshold),
            "foreground where the background map is below this"),
        Row("smooth", K::Flag, S::Model, 0, 1, field(&R::mask, &M::smoothing, &SmoothingSettings::enabled),
            "smooth the background map along the frame's edges with Quellant")
            .as("smoothing"),
        Row("smooth-window", K::Count, S::Model, 1, 31, field(&R::mask, &M::smoothing, &SmoothingSettings::window),
            "smoothing window size K (K x K), odd")
            .oddOnly(),
        Row("smooth-h", K::Number, S::Model, 0, kInf, field(&R::mask, &M::smoothing, &SmoothingSettings::h),
            "smoothing bandwidth H")
            .aboveLow(),
        Row("cleanup", K::Flag, S::Model, 0, 1, field(&R::mask, &M::cleanup),
            "3 x 3 closing then opening of the mask: fills pinholes, removes specks"),
        Row("speck-area", K::Count, S::Model, 0, 1000000, field(&R::mask, &M::speckArea),
            "with the clean-up: after the opening, regions of fewer pixels than this leave the mask (0: none)"),
        Row("speck-opening", K::Flag, S::Model, 0, 1, field(&R::mask, &M::speckOpening),
            "with --speck-area: the opening runs before the regions under that area go (off: they go instead of "
            "the opening, which keeps limbs under 3 pixels wide)"),
        Row("ghosts", K::Flag, S::Model, 0, 1, field(&R::mask, &M::ghosts, &GhostSettings::enabled),
            "find foreground that is background in disguise (a region whose outline the frame runs smoothly across "
            "while the model mean inside differs) and restart its pixels"),
        Row("ghost-young", K::Number, S::Model, 0, 1, field(&R::mask, &M::ghosts, &GhostSettings::maxYoung),
            "largest share of a ghost's pixels that turned foreground lately (a region that moves is no ghost; 1: no "
            "such test)"),
        Row("ghost-age-spread", K::Number, S::Model, 0, 1, field(&R::mask, &M::ghosts, &GhostSettings::maxAgeSpread),
            "a region whose old pixels' ages spread as a moving object's is no ghost: the largest inter-quartile "
            "range of those ages, as a share of their upper quartile (1: no such test)"),
        Row("warm-start", K::Flag, S::Model, 0, 1, field(&R::mask, &M::warmStart),
            "run the training frames once through the update before the first mask"),
        Row("relight", K::Flag, S::Model, 0, 1, field(&R::mask, &M::relight),
            "divide each frame by its light measured against the model as fitted (per channel, a trimmed mean of "
            "the ratios on a grid of pixels) before the update"),
        Row("relight-min", K::Number, S::Model, 0, 1, field(&R::mask, &M::relightMin),
            "with --relight: correct only a frame whose light is off by this share in some channel"),
        Row("noise-from-clip", K::Number, S::Model, 0, kInf, field(&R::mask, &M::clipNoise),
            "above 0: the variance added to the covariance is this many times the noise measured on the training "
            "frames, per channel, instead of --noise"),
        Row("noise-contrast", K::Number, S::Model, 0, kInf, field(&R::mask, &M::noiseContrast),
            "above 0: a training clip whose background contrast (mean grey-level step between pixels two columns "
            "apart) is below this adds only (contrast / this)^2 of the noise to the covariance"),
    };
}

// Shadows counted as background.
std::vector<Setting> shadowRows() {
    // In shadow-ratio, aboveLow applies to both numbers and rising compares them: 0.5,0.9 passes,
    // while 0,0.9 fails on the open bound and 0.9,0.5 or 0.5,0.5 on the order.
    return {
        Row("shadows", K::Flag, S::Model, 0, 1, field(&R::mask, &M::shadow, &Sh::enabled),
            "count shadows (darker, same chromaticity, in a region that keeps the ground's texture) as background"),
        Row("shadow-ratio", K::Numbers, S::Model, 0, 1, kShadowRatio, "brightness ratio range of a shadow, low,high")
            .lengths({2})
            .aboveLow()
            .rising(),
        Row("shadow-chroma", K::Number, S::Model, 0, kInf, field(&R::mask, &M::shadow, &Sh::chroma),
            "largest chromaticity change of a shadow")
            .aboveLow(),
        Row("shadow-texture", K::Number, S::Model, -1, 1, field(&R::mask, &M::shadow, &Sh::texture),
            "smallest correlation of a shadow's 5 x 5 brightness with the model's (-1: no texture test)"),
        Row("shadow-regions", K::Flag, S::Model, 0, 1, field(&R::mask, &M::shadow, &Sh::regions),
            "a shadow pixel must also belong to a region whose gradients follow the model's and whose brightness "
            "ratio hardly varies"),
        Row("shadow-region-texture", K::Number, S::Model, -1, 1,
            field(&R::mask, &M::shadow, &Sh::evidence, &ShadowEvidence::minTexture),
            "smallest correlation of a shadow region's gradients with the model's"),
        Row("shadow-region-spread", K::Number, S::Model, 0, kInf,
            field(&R::mask, &M::shadow, &Sh::evidence, &ShadowEvidence::maxRatioSpread),
            "largest standard deviation of a shadow region's brightness ratio"),
    };
}

// What a run writes and how it runs.
std::vector<Setting> outputRows() {
    // The high of max-frames is the largest 32-bit signed integer, so the range check keeps larger
    // counts out of the cast in the setter. max-memory has no upper bound, yet infinity itself is
    // refused because the row lacks withInfinity.
    return {
        Row("maps", K::Flag, S::Run, 0, 1, field(&R::writeMaps), "also write the background maps (bg%06d.png)"),
        Row("preview", K::Flag, S::Run, 0, 1, field(&R::preview), "preview video: frame | background map | mask"),
        Row("contact", K::Flag, S::Run, 0, 1, field(&R::contactSheet), "contact sheet of a few frames")
            .as("contact_sheet"),
        Row("contact-rows", K::Count, S::Run, 1, 50, field(&R::contactRows), "frames on the contact sheet"),
        Row("max-frames", K::Count, S::Run, 0, 2147483647, field(&R::maxFrames), "stop after this many frames (0: all)"),
        Row("threads", K::Count, S::Run, 0, 1024, field(&R::threads),
            "threads for the plug-ins, each on column tiles of the frame (0: the core count, shared among --jobs; "
            "1: whole frames)"),
        Row("max-memory", K::Size, S::Run, 0, kInf, field(&R::maxMemory),
            "memory the frames a run holds at once may take, such as 4G or 512M (0: half of this machine's memory); "
            "a frame whose header claims more is refused before it is decoded"),
    };
}

// Joins the groups in the order listed. Each group's vector is a temporary of the loop, so its
// rows are moved out rather than copied with all their strings and functions.
std::vector<Setting> buildTable() {
    std::vector<Setting> table;
    for (std::vector<Setting> (*part)() : {modelRows, shadowRows, outputRows}) {
        std::vector<Setting> rows = part();
        table.insert(table.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return table;
}

// Tests one value against a row's bounds. Flags do not come through here; setSetting compares them
// with 0 and 1 itself.
bool inRange(const Setting &s, double v) {
    // settingsFromJson passes NaN for anything that is not a number, and this line is what turns
    // it into a refusal for the kinds checked here.
    if (std::isnan(v)) return false;
    // Needed apart from the bounds: with an infinite high, the comparison v <= high would accept
    // infinity.
    if (std::isinf(v) && !s.infinityAllowed) return false;
    if (s.lowOpen ? !(v > s.low) : !(v >= s.low)) return false;
    if (s.highOpen ? !(v < s.high) : !(v <= s.high)) return false;
    if (s.kind == SettingKind::Count || s.kind == SettingKind::Choice) {
        if (v != std::floor(v)) return false;
        // With low 1 and high 31, this leaves 1, 3, 5 and so on to 31; 4 is refused although it
        // lies within the bounds.
        if (s.odd && std::fmod(v, 2.0) == 0) return false;
    }
    return true;
}

// Words for the bounds inRange enforces, so the two must change together. Two closed finite bounds
// read "from 1 to 31"; otherwise the finite ones are described one by one, as in "above 0" or
// "above 0 and at most 1", and an infinite bound is left out.
std::string rangeText(const Setting &s) {
    const bool lowBound = std::isfinite(s.low), highBound = std::isfinite(s.high);
    if (lowBound && highBound && !s.lowOpen && !s.highOpen) return "from " + shortNumber(s.low) + " to " + shortNumber(s.high);
    std::string text;
    if (lowBound) text = (s.lowOpen ? "above " : "of at least ") + shortNumber(s.low);
    if (highBound) text += std::string(text.empty() ? "" : " and ") + (s.highOpen ? "below " : "at most ") + shortNumber(s.high);
    return text;
}

} // namespace

// Derives the message from the fields that drive the checks, so a changed range needs no new text.
// For smooth-window it gives "must be an odd whole number from 1 to 31".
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
        // The two wordings apply to exactly these lists of lengths; any other falls to the last
        // branch and names only the first length. A Numbers row must have at least one length, as
        // front() needs an element.
        if (counts == std::vector<std::size_t>{1, 3}) how = "one number or three (red,green,blue)";
        else if (counts == std::vector<std::size_t>{2} && increasing) how = "two numbers low,high, low below high";
        else how = std::to_string(counts.front()) + " numbers";
        return "must be " + how + ", each " + rangeText(*this);
    }
    case SettingKind::Size:
        return "must be a size such as 4G or 512M (0: half of this machine's memory)";
    case SettingKind::Choice: {
        std::string words;
        // The last word is joined with "or" and the ones between with commas: "exact or fast", and
        // with three words "a, b or c".
        for (std::size_t i = 0; i < choices.size(); ++i)
            words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
        return "must be " + words;
    }
    }
    return "";
}

// The local static is built on the first call, and the language makes that safe when several
// threads arrive at once.
const std::vector<Setting> &settingsTable() {
    static const std::vector<Setting> table = buildTable();
    return table;
}

// Looks up by the hyphenated name, not by keyword: "smooth-window" is found and "smooth_window"
// throws.
const Setting &setting(const std::string &name) {
    for (const Setting &s : settingsTable())
        if (s.name == name) return s;
    throw std::out_of_range("no setting named " + name);
}

std::vector<double> settingValues(const Setting &s, const RunSettings &r) { return s.get(r); }

// Checks the whole list before the setter runs, so a refused value leaves the settings as they
// were. The list is taken by value because a single noise value is widened in place.
void setSetting(const Setting &s, RunSettings &r, std::vector<double> v, const std::string &label) {
    // Always throws, so the code after a call to it can count on the check having passed.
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
        // Each number must be in range and, for an increasing list, strictly above the one before,
        // so equal neighbours are refused.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!inRange(s, v[i]) || (s.increasing && i > 0 && !(v[i] > v[i - 1]))) refuse(listText());
        // One value stands for all three channels: 16 becomes 16,16,16. This comes after the
        // checks, so messages show the list as it was given.
        if (v.size() == 1 && s.counts.back() == 3) v = {v[0], v[0], v[0]};
    } else {
        // Also catches an empty list, which must happen before v[0] is read below.
        if (v.size() != 1) refuse(listText());
        if (s.kind == SettingKind::Flag ? !(v[0] == 0 || v[0] == 1) : !inRange(s, v[0])) refuse(shortNumber(v[0]));
    }
    s.set(r, v);
}

// Turns text into the list setSetting expects without touching any settings; the caller stores the
// result. A choice gives the index of its word, so "fast" gives 1, and the match is exact,
// including case.
std::vector<double> parseSetting(const Setting &s, const std::string &text, const std::string &label) {
    if (s.kind == SettingKind::Choice) {
        for (std::size_t i = 0; i < s.choices.size(); ++i)
            if (s.choices[i] == text) return {static_cast<double>(i)};
        throw SettingError(label + " " + s.requirement() + ", got '" + text + "'");
    }
    if (s.kind == SettingKind::Size) {
        const std::optional<double> bytes = parseMemorySize(text);
        if (!bytes) throw SettingError(label + " " + s.requirement() + ", got " + text);
        // Returned without the probe at the end of this method, so the bounds of a size are first
        // tested when setSetting stores it.
        return {*bytes};
    }
    std::vector<double> values;
    std::size_t at = 0;
    for (;;) {
        // Only Numbers are split at commas. For "16,16,9" the commas are at 2 and 5, so the parts
        // start at 0, 3 and 6. A trailing comma leaves an empty last part, which is refused below.
        const std::size_t comma = s.kind == SettingKind::Numbers ? text.find(',', at) : std::string::npos;
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const char *begin = part.c_str();
        char *end = nullptr;
        errno = 0;
        // strtod skips leading blanks and stops at the first character it cannot use, hence the
        // tests on the first character and on the end. It also reads "inf" and "nan"; those pass
        // here and are left to the range check.
        const double v = std::strtod(begin, &end);
        // Whole text only; "0x10" and the like are not numbers to us.
        if (part.empty() || std::isspace(static_cast<unsigned char>(part[0])) || end != begin + part.size() ||
            part.find_first_of("xXpP") != std::string::npos)
            throw SettingError(label + " " + s.requirement() + ", got " + text);
        values.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // A throwaway target that lets setSetting apply its checks and wording. It works on its own
    // copy of the list, so "16" for noise is still returned as one value and widened only when
    // stored.
    RunSettings probe;
    setSetting(s, probe, values, label); // range check
    return values;
}

// Writes a value for each row, changed or not. The ordered JSON type keeps the keys in table order
// rather than sorting them.
std::string settingsJson(const RunSettings &run) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const Setting &s : settingsTable()) {
        const std::vector<double> v = settingValues(s, run);
        // Must come before the Count branch, which would write the current number and so turn the
        // fitting off when read back.
        if (s.name == "train" && run.fitTrainingToVideo) j[s.keyword] = nullptr;
        else if (s.kind == SettingKind::Flag) j[s.keyword] = v[0] != 0;
        else if (s.kind == SettingKind::Count || s.kind == SettingKind::Size) j[s.keyword] = static_cast<long long>(v[0]);
        else if (s.kind == SettingKind::Numbers) j[s.keyword] = v;
        else if (s.kind == SettingKind::Choice) j[s.keyword] = s.choices.at(static_cast<std::size_t>(v[0]));
        else if (std::isinf(v[0])) j[s.keyword] = "inf"; // JSON has no infinity
        else j[s.keyword] = v[0];
    }
    return j.dump();
}

// Starts from the defaults, so keys absent from the JSON keep theirs. Any refusal throws out of
// the method, and the caller never receives a half-filled result.
RunSettings settingsFromJson(const std::string &json) {
    RunSettings run;
    nlohmann::json j;
    try {
        // Parse errors are rethrown as SettingError, so callers handle one type for malformed JSON
        // and bad values alike.
        j = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &e) {
        throw SettingError(std::string("settings are not JSON: ") + e.what());
    }
    if (!j.is_object()) throw SettingError("settings must be a JSON object");
    for (const auto &[key, value] : j.items()) {
        const Setting *s = nullptr;
        // Matches the keyword, the key settingsJson writes, and not the hyphenated name. An
        // unknown key is an error, so a misspelt setting does not pass unnoticed.
        for (const Setting &t : settingsTable())
            if (t.keyword == key) s = &t;
        if (!s) throw SettingError("no setting named " + key);
        // Null is accepted for this setting alone and leaves both the length and the fitting at
        // their defaults.
        if (value.is_null() && s->name == "train") continue;
        if (s->kind == SettingKind::Choice) {
            const std::string got = value.is_string() ? value.get<std::string>() : value.dump();
            // A choice must be given as its word; the index 1 is refused even though that is how
            // the value is held internally.
            if (!value.is_string()) throw SettingError(key + " " + s->requirement() + ", got " + got);
            setSetting(*s, run, parseSetting(*s, got, key), key);
            continue;
        }
        // Reduces the JSON value to doubles and leaves judgement to setSetting. What is not a
        // number becomes NaN, which fails both the flag test and inRange, so the error carries the
        // key and the requirement. The string "inf" is the counterpart of what settingsJson writes
        // for infinity.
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

// Reads a fresh RunSettings, so the text follows the defaults declared there with no second list
// to maintain.
std::string settingDefaultText(const Setting &s) { return settingText(s, RunSettings{}); }

std::string settingText(const Setting &s, const RunSettings &run) {
    const std::vector<double> v = settingValues(s, run);
    if (s.kind == SettingKind::Flag) return v[0] != 0 ? "on" : "off";
    if (s.kind == SettingKind::Size) return memorySizeSetting(v[0]);
    if (s.kind == SettingKind::Choice) return s.choices.at(static_cast<std::size_t>(v[0]));
    std::string t;
    // The test on counts comes first so that v[1] and v[2] are read only for settings that hold
    // three values. Equal channels shrink to one number, 16 for 16,16,16, which parseSetting takes
    // back; 16,16,9 is written out in full.
    const bool same = s.counts == std::vector<std::size_t>{1, 3} && v[0] == v[1] && v[1] == v[2];
    for (std::size_t i = 0; i < (same ? 1 : v.size()); ++i) t += (i ? "," : "") + shortNumber(v[i]);
    return t;
}

} // namespace backdrop::runner
