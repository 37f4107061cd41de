/*
 * Turns the settings table into command-line options, reads their values back, and words the
 * errors for mistyped commands and options. addRunSettings registers the options and points them
 * at a SettingInputs; after parsing, applyRunSettings copies what was given into the run's
 * settings. The two must be called with the same SettingInputs, which has to stay in place while
 * parsing runs. The suggestions rest on editDistance, computed between the typed word and each
 * known name.
 */
#include "cli/CommandLine.h"
#include "base/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace backdrop::runner::cli {

void addRunSettings(CLI::App *cmd, SettingInputs &in) {
    for (const Setting &s : settingsTable()) {
        if (s.kind == SettingKind::Flag) {
            // -1 marks a flag as not given, so applyRunSettings can tell silence from an explicit
            // --no- form.
            in.flags[s.name] = -1;
            const std::string help = s.help + " (default " + settingDefaultText(s) + ")";
            // The callbacks hold a reference to `in` but a copy of the name, as they run during
            // parsing, long after this loop has ended.
            cmd->add_flag_callback(s.flag, [&in, name = s.name] { in.flags[name] = 1; }, help);
            cmd->add_flag_callback("--no-" + s.name, [&in, name = s.name] { in.flags[name] = 0; },
                                   "no " + s.name);
            continue;
        }
        // -t: the short name the thread count has always had.
        const std::string names = s.name == "threads" ? "-t," + s.flag : s.flag;
        const std::string help = s.name == "train" ? s.help : s.help + " (default " + settingDefaultText(s) + ")";
        // CLI11 keeps a reference to the string it fills. Map entries do not move when others are
        // added, so later settings leave it valid.
        CLI::Option *opt = cmd->add_option(names, in.text[s.name], help);
        std::string words;
        for (const std::string &w : s.choices) words += (words.empty() ? "" : "|") + w;
        opt->type_name(s.kind == SettingKind::Choice    ? words
                       : s.kind == SettingKind::Numbers ? "LIST"
                       : s.kind == SettingKind::Count ? "INT"
                       : s.kind == SettingKind::Size  ? "SIZE"
                                                      : "NUMBER");
        in.given.push_back({&s, opt});
    }
}

// Settings not named on the command line keep the value `run` already has. The at() lookups throw
// unless addRunSettings has filled `in`.
void applyRunSettings(const SettingInputs &in, RunSettings &run) {
    for (const auto &[s, opt] : in.given)
        if (opt->count() > 0) setSetting(*s, run, parseSetting(*s, in.text.at(s->name), s->flag), s->flag);
    for (const Setting &s : settingsTable())
        if (s.kind == SettingKind::Flag && in.flags.at(s.name) >= 0)
            setSetting(s, run, {double(in.flags.at(s.name))}, s.flag);
}

double parseCount(const std::string &flag, const std::string &text, double low, double high) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    char range[96];
    std::snprintf(range, sizeof range, "a whole number from %.0f to %.0f", low, high);
    // The range test is written as a negation so that NaN fails it. "1e3" is accepted as 1000; the
    // letters x and p are refused because strtod also reads hexadecimal such as "0x10".
    if (text.empty() || end != text.c_str() + text.size() || !(v >= low && v <= high) || v != std::floor(v) ||
        text.find_first_of("xXpP") != std::string::npos)
        throw RunError(flag + " must be " + range + ", got " + text);
    return v;
}

// Keeps one row of the distance table: before step i, row[j] is the distance from the first i - 1
// letters of a to the first j of b. For "rn" and "run" the row goes 0 1 2 3, then 1 0 1 2, then 2
// 1 1 1, so the distance is 1.
std::size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the upper-left neighbour, which would otherwise be lost when row[j - 1] is
        // overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string noSuchCommand(const CLI::App &app, const std::string &word) {
    std::vector<std::string> names;
    // The empty filter asks CLI11 for the defined subcommands; the call without an argument would
    // give those already parsed.
    for (const CLI::App *sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) != names.end()) return {};
    // Needs at least one subcommand in `app`. On a tie the name listed first stays, since a later
    // one must be strictly closer.
    std::string closest = names.front();
    for (const std::string &n : names)
        if (editDistance(word, n) < editDistance(word, closest)) closest = n;
    std::string list;
    for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
    return "no command '" + word + "' (commands: " + list + "); did you mean '" + closest + "'?";
}

std::string noSuchOption(const CLI::App &app, int argc, char **argv) {
    if (argc < 2) return {};
    const CLI::App *command = nullptr;
    for (const CLI::App *sub : app.get_subcommands({}))
        if (sub->get_name() == argv[1]) command = sub;
    // An unknown command is left to noSuchCommand.
    if (!command) return {};
    std::vector<std::string> names = {"--help"};
    for (const CLI::Option *o : command->get_options())
        for (const std::string &n : o->get_lnames()) names.push_back("--" + n);
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // By convention a bare "--" ends the options, so words after it are not checked.
        if (word == "--") break;
        if (word.rfind("--", 0) != 0) continue;
        // "--name=value" is compared by its name alone.
        word = word.substr(0, word.find('='));
        if (std::find(names.begin(), names.end(), word) != names.end()) continue;
        std::string closest = names.front();
        for (const std::string &n : names)
            if (editDistance(word, n) < editDistance(word, closest)) closest = n;
        // The limit grows with the word: "--threshhold" has 10 letters after the dashes, so up to
        // 3 edits still earn a suggestion, while "--foo" gets the minimum of 2.
        const std::string none = "no option " + word + " for backdrop " + command->get_name();
        // A suggestion only where the word is that option with a few letters wrong.
        if (editDistance(word, closest) > std::max<std::size_t>(2, (word.size() - 2) / 3))
            return none + " (backdrop " + command->get_name() + " --help lists them)";
        return none + "; did you mean " + closest + "?";
    }
    return {};
}

int usageError(const std::string &message) {
    // Flushes normal output first so that the error appears after it when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "backdrop: error: %s\nRun backdrop --help (or backdrop COMMAND --help) for the options.\n",
                 message.c_str());
    return 1;
}

} // namespace backdrop::runner::cli
