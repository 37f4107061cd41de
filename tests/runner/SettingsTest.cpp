// The settings table: text read as the command line gives it, and the
// settings handed to the dataset runner as JSON and back.
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace backdrop::runner;

namespace {

// A text is refused whether it fails by form, by count or by range: "5abc" and " 5" hold a number
// but are not wholly one, "1,2,3,4" is one value too many for noise, and 1.0000001 lies just past
// the top of threshold. The equal pair "0.5,0.5" is refused as well, so shadow-ratio needs more
// than two readable numbers.
TEST(Settings, TextThatIsNotWhollyANumberIsRefused) {
    struct Case {
        const char *setting, *text;
    } refused[] = {
        {"z", ""}, {"z", "5abc"}, {"z", " 5"}, {"z", "0x10"}, {"z", "nan"}, {"z", "-inf"},
        {"noise", "1,,2"}, {"noise", "1,2,"}, {"noise", "1,2,3,4"}, {"train", "1e9"}, {"train", "3.0001"},
        {"smooth-window", "2"}, {"shadow-ratio", "0.5"}, {"shadow-ratio", "0.5,0.5"}, {"threshold", "1.0000001"},
    };
    for (const Case &c : refused) {
        EXPECT_THROW(parseSetting(setting(c.setting), c.text, "--x"), SettingError) << c.setting << " " << c.text;
    }
    // The texts below must pass, which shows the refusals above are no wider than meant. An
    // exponent is fine in a count: "1e2" gives 100, so "1e9" is not turned down for its notation.
    EXPECT_EQ(parseSetting(setting("noise"), "9,16,25", "--noise"), (std::vector<double>{9, 16, 25}));
    EXPECT_EQ(parseSetting(setting("train"), "1e2", "--train"), std::vector<double>{100});
    // z takes "inf" although "-inf" and "nan" are refused.
    EXPECT_EQ(parseSetting(setting("z"), "inf", "--z")[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseSetting(setting("smooth-window"), "31", "--smooth-window")[0], 31);
}

// Each text goes to bytes, into a fresh RunSettings and back to text. The text coming back uses
// the largest unit that divides the bytes evenly, so it can differ from the one typed: 1.5G is
// 1610612736 bytes, which is no whole number of G but exactly 1536 M. 1000 is not a multiple of
// 1024 and stays a plain number.
TEST(Settings, AMemorySizeIsReadInPowersOf1024AndWrittenBackTheSame) {
    const Setting &s = setting("max-memory");
    struct Case {
        const char *text;
        double bytes;
        const char *back;
    } cases[] = {
        {"4G", 4294967296.0, "4G"},   {"512M", 536870912.0, "512M"}, {"1.5G", 1610612736.0, "1536M"},
        {"2t", 2199023255552.0, "2T"}, {"64K", 65536.0, "64K"},      {"4GB", 4294967296.0, "4G"},
        {"1000", 1000.0, "1000"},      {"0", 0.0, "0"},
    };
    for (const Case &c : cases) {
        // Comparing doubles exactly is sound here, because these byte counts are whole numbers far
        // below 2^53.
        EXPECT_EQ(parseSetting(s, c.text, "--max-memory"), std::vector<double>{c.bytes}) << c.text;
        RunSettings r;
        setSetting(s, r, {c.bytes}, "--max-memory");
        EXPECT_EQ(settingText(s, r), c.back) << c.text;
    }
    // Sizes have a stricter form than other numbers: "1e3" is refused here though train reads
    // "1e2", and "0.5" without a unit is refused though "1.5G" is read.
    for (const char *text : {"4Q", "-1G", "", "G", "0x10", "1e3", "inf", "nan", " 4G", "4 G", "4GG", "0.5"}) {
        try {
            parseSetting(s, text, "--max-memory");
            // ADD_FAILURE records the failure and lets the loop go on, so one accepted text does
            // not hide the texts after it.
            ADD_FAILURE() << "accepted " << text;
        } catch (const SettingError &e) {
            // The refused text ends the message without quotes, so for the empty text the message
            // stops right after "got ".
            EXPECT_EQ(std::string(e.what()), std::string("--max-memory must be a size such as 4G or 512M (0: half of "
                                                         "this machine's memory), got ") + text);
        }
    }
}

TEST(Settings, AChoiceTakesItsWordsAloneFromTheCommandLineAndFromJson) {
    const Setting &s = setting("precision");
    EXPECT_EQ(settingDefaultText(s), "exact");
    RunSettings r;
    setSetting(s, r, parseSetting(s, "fast", "--precision"), "--precision");
    EXPECT_EQ(r.model.precision, Precision::Fast);
    EXPECT_EQ(settingText(s, r), "fast");
    EXPECT_EQ(settingsFromJson("{\"precision\": \"fast\"}").model.precision, Precision::Fast);
    EXPECT_EQ(settingsFromJson("{\"precision\": \"exact\"}").model.precision, Precision::Exact);
    // Case and blanks count, and "1" is refused although a choice is held as a number inside,
    // where 1 stands for fast.
    for (const char *text : {"half", "Fast", "fast ", "", "1", "exact,fast"}) {
        try {
            parseSetting(s, text, "--precision");
            ADD_FAILURE() << "accepted " << text;
        } catch (const SettingError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("--precision must be exact or fast, got '") + text + "'");
        }
    }
    // JSON: the word, never its index or another type.
    const struct {
        const char *json, *message;
    } refused[] = {
        {"{\"precision\": \"half\"}", "precision must be exact or fast, got 'half'"},
        {"{\"precision\": 1}", "precision must be exact or fast, got 1"},
        {"{\"precision\": true}", "precision must be exact or fast, got true"},
        {"{\"precision\": null}", "precision must be exact or fast, got null"},
    };
    // Messages for JSON name the setting without dashes. Only a string value is quoted, so 'half'
    // can be told from a bare 1, true or null.
    for (const auto &c : refused) {
        try {
            settingsFromJson(c.json);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const SettingError &e) {
            EXPECT_STREQ(e.what(), c.message) << c.json;
        }
    }
}

// A value of its own for an entry, away from its default and in range.
std::vector<double> awayFromDefault(const Setting &s) {
    // Starting from the defaults gives v the right number of values for the entry, which the
    // Numbers case relies on when it changes them in place.
    std::vector<double> v = settingValues(s, RunSettings{});
    switch (s.kind) {
    case SettingKind::Flag: v = {v[0] != 0 ? 0.0 : 1.0}; break;
    // A step of 2 keeps an odd default odd; smooth-window takes 7 and 31 but refuses 2.
    case SettingKind::Count: v = {v[0] + 2}; break;
    // Halfway between the default and the lower limit, plus 0.125 so that a default equal to its
    // limit still changes: a default of 0.5 over a limit of 0 gives 0.375.
    case SettingKind::Number: v = {s.infinityAllowed ? std::numeric_limits<double>::infinity() : (v[0] + s.low) / 2 + 0.125}; break;
    case SettingKind::Numbers: for (double &x : v) x = x / 2 + 0.25; break;
    case SettingKind::Size: v = {v[0] + 512.0 * 1024 * 1024}; break;
    case SettingKind::Choice: v = {v[0] == 0 ? 1.0 : 0.0}; break;
    }
    // These two replace what the switch chose, so they must come after it. They have to be changed
    // by hand if the default or range of either entry moves.
    if (s.name == "shadow-ratio") v = {0.3, 0.65};
    if (s.name == "shadow-texture") v = {-0.5};
    return v;
}

// All entries are changed in one record before it is written, so an entry missing from the JSON
// comes back as its default and fails under its own name. Infinity is among the values, and JSON
// has no number for it.
TEST(Settings, EveryEntryGoesThroughJsonAndBack) {
    RunSettings r;
    for (const Setting &s : settingsTable()) setSetting(s, r, awayFromDefault(s), s.flag);
    const RunSettings back = settingsFromJson(settingsJson(r));
    for (const Setting &s : settingsTable()) EXPECT_EQ(settingValues(s, back), settingValues(s, r)) << s.name;
    // Setting train to a count turns fitTrainingToVideo off, and that must survive the trip. A
    // record of defaults must come back with it still on.
    EXPECT_FALSE(back.fitTrainingToVideo);
    EXPECT_TRUE(settingsFromJson(settingsJson(RunSettings{})).fitTrainingToVideo);
    EXPECT_THROW(settingsFromJson("{\"z\": -5}"), SettingError);
    EXPECT_THROW(settingsFromJson("{\"zz\": 5}"), SettingError);
}

// Every entry is set alone in a fresh record, then all the others are compared with the defaults.
// Entries are told apart by address, which relies on settingsTable() giving the same objects at
// each call.
TEST(Settings, EachEntrySetsItsOwnFieldAndNoOther) {
    for (const Setting &s : settingsTable()) {
        RunSettings r;
        const std::vector<double> v = awayFromDefault(s);
        setSetting(s, r, v, s.flag);
        EXPECT_EQ(settingValues(s, r), v) << s.name;
        for (const Setting &other : settingsTable())
            if (&other != &s) EXPECT_EQ(settingValues(other, r), settingValues(other, RunSettings{})) << s.name << " set " << other.name;
    }
}

// An entry wired to the wrong field would still read back what it wrote, so the tests above can
// miss two swapped entries. Here the value goes in through the table but is read straight from the
// struct.
TEST(Settings, EntriesReachTheFieldsTheyAreNamedFor) {
    // Neighbours that a slip in the table would swap.
    const struct Case {
        const char *setting;
        // Each value must differ from the entry's default, or the check passes even when nothing
        // is set. 0.25, 0.5 and 7 are exact in binary, so they can be compared with EXPECT_EQ.
        double value;
        double (*field)(const RunSettings &);
    } cases[] = {
        {"epsilon", 0.25, [](const RunSettings &r) { return r.model.epsilon; }},
        {"z", 7, [](const RunSettings &r) { return r.model.z; }},
        {"threshold", 0.25, [](const RunSettings &r) { return r.mask.threshold; }},
        {"smooth-window", 7, [](const RunSettings &r) { return double(r.mask.smoothing.window); }},
        {"smooth-h", 0.5, [](const RunSettings &r) { return r.mask.smoothing.h; }},
        {"shadow-chroma", 0.25, [](const RunSettings &r) { return r.mask.shadow.chroma; }},
        {"shadow-texture", 0.25, [](const RunSettings &r) { return r.mask.shadow.texture; }},
        {"shadow-region-texture", 0.5, [](const RunSettings &r) { return r.mask.shadow.evidence.minTexture; }},
        {"shadow-region-spread", 0.5, [](const RunSettings &r) { return r.mask.shadow.evidence.maxRatioSpread; }},
        {"contact-rows", 7, [](const RunSettings &r) { return double(r.contactRows); }},
        {"max-frames", 7, [](const RunSettings &r) { return double(r.maxFrames); }},
        {"threads", 7, [](const RunSettings &r) { return double(r.threads); }},
        {"train", 7, [](const RunSettings &r) { return r.fitTrainingToVideo ? -1.0 : r.trainingFrames; }},
        {"cleanup", 0, [](const RunSettings &r) { return double(r.mask.cleanup); }},
        {"ghosts", 0, [](const RunSettings &r) { return double(r.mask.ghosts.enabled); }},
        {"shadows", 0, [](const RunSettings &r) { return double(r.mask.shadow.enabled); }},
        {"shadow-regions", 0, [](const RunSettings &r) { return double(r.mask.shadow.regions); }},
        {"preview", 0, [](const RunSettings &r) { return double(r.preview); }},
        {"contact", 0, [](const RunSettings &r) { return double(r.contactSheet); }},
        {"smooth", 1, [](const RunSettings &r) { return double(r.mask.smoothing.enabled); }},
        {"warm-start", 1, [](const RunSettings &r) { return double(r.mask.warmStart); }},
        {"relight", 0, [](const RunSettings &r) { return double(r.mask.relight); }},
        {"maps", 1, [](const RunSettings &r) { return double(r.writeMaps); }},
        {"precision", 1, [](const RunSettings &r) { return r.model.precision == Precision::Fast ? 1.0 : 0.0; }},
    };
    for (const Case &c : cases) {
        RunSettings r;
        setSetting(setting(c.setting), r, {c.value}, c.setting);
        EXPECT_EQ(c.field(r), c.value) << c.setting;
    }
    RunSettings r;
    // A single noise value is spread over all three elements, while shadow-ratio takes its pair in
    // the order lower, upper.
    setSetting(setting("noise"), r, {9}, "--noise");
    EXPECT_EQ(std::vector<double>(r.model.noise, r.model.noise + 3), (std::vector<double>{9, 9, 9}));
    setSetting(setting("shadow-ratio"), r, {0.25, 0.5}, "--shadow-ratio");
    EXPECT_EQ(r.mask.shadow.minRatio, 0.25);
    EXPECT_EQ(r.mask.shadow.maxRatio, 0.5);
}

TEST(Settings, FlagsKeywordsAndMessagesFollowTheName) {
    for (const Setting &s : settingsTable()) {
        EXPECT_EQ(s.flag, "--" + s.name);
        // A name such as max-memory has a hyphen, so its keyword cannot simply be the name.
        EXPECT_EQ(s.keyword.find('-'), std::string::npos) << s.keyword;
    }
    try {
        RunSettings r;
        // The value is handed over directly, without parseSetting, so setSetting has to check the
        // range itself. The message starts with the name passed as the last argument.
        setSetting(setting("z"), r, {-5}, "--z");
        FAIL();
    } catch (const SettingError &e) {
        EXPECT_STREQ(e.what(), "--z must be a number above 0, got -5");
    }
}

} // namespace
