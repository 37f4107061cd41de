// The settings table: text read as the command line gives it, and the
// settings handed to the dataset runner as JSON and back.
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace backdrop::runner;

namespace {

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
    EXPECT_EQ(parseSetting(setting("noise"), "9,16,25", "--noise"), (std::vector<double>{9, 16, 25}));
    EXPECT_EQ(parseSetting(setting("train"), "1e2", "--train"), std::vector<double>{100});
    EXPECT_EQ(parseSetting(setting("z"), "inf", "--z")[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseSetting(setting("smooth-window"), "31", "--smooth-window")[0], 31);
}

TEST(Settings, EveryEntryGoesThroughJsonAndBack) {
    RunSettings r = defaultRunSettings();
    // A value of its own for each entry, away from its default.
    for (const Setting &s : settingsTable()) {
        std::vector<double> v = settingValues(s, r);
        switch (s.kind) {
        case SettingKind::Flag: v = {v[0] != 0 ? 0.0 : 1.0}; break;
        case SettingKind::Count: v = {v[0] + 2}; break;
        case SettingKind::Number: v = {s.infinityAllowed ? std::numeric_limits<double>::infinity() : (v[0] + s.low) / 2 + 0.125}; break;
        case SettingKind::Numbers: for (double &x : v) x = x / 2 + 0.25; break;
        }
        if (s.name == "shadow-ratio") v = {0.3, 0.65};
        if (s.name == "shadow-texture") v = {-0.5};
        setSetting(s, r, v, s.flag);
    }
    const RunSettings back = settingsFromJson(settingsJson(r));
    for (const Setting &s : settingsTable()) EXPECT_EQ(settingValues(s, back), settingValues(s, r)) << s.name;
    EXPECT_FALSE(back.fitTrainingToVideo);
    EXPECT_TRUE(settingsFromJson(settingsJson(defaultRunSettings())).fitTrainingToVideo);
    EXPECT_THROW(settingsFromJson("{\"z\": -5}"), SettingError);
    EXPECT_THROW(settingsFromJson("{\"zz\": 5}"), SettingError);
}

TEST(Settings, FlagsKeywordsAndMessagesFollowTheName) {
    for (const Setting &s : settingsTable()) {
        EXPECT_EQ(s.flag, "--" + s.name);
        EXPECT_EQ(s.keyword.find('-'), std::string::npos) << s.keyword;
    }
    try {
        RunSettings r;
        setSetting(setting("z"), r, {-5}, "--z");
        FAIL();
    } catch (const SettingError &e) {
        EXPECT_STREQ(e.what(), "--z must be a number above 0, got -5");
    }
}

} // namespace
