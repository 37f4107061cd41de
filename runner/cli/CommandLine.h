// What the commands share on the command line: the run settings as options
// built from the settings table, whole-number options, and the usage error.
#ifndef BACKDROP_RUNNER_CLI_COMMAND_LINE_H
#define BACKDROP_RUNNER_CLI_COMMAND_LINE_H

#include "settings/Settings.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace backdrop::runner::cli {

// The options of `run` and `run-dataset`.
struct Options {
    std::string input, output, plugins;
    RunSettings run;
    int jobs = 1;
    bool quiet = false, resume = false;
};

// The table's settings as options of `cmd`: each as text, checked after
// parsing so a wrong value gets our message, never CLI11's.
struct SettingInputs {
    std::vector<std::pair<const Setting *, CLI::Option *>> given;
    std::map<std::string, std::string> text;
    std::map<std::string, int> flags; // -1 not given, 0 off, 1 on
};

void addRunSettings(CLI::App *cmd, SettingInputs &in);
void applyRunSettings(const SettingInputs &in, RunSettings &run);

// A whole number low..high from option text, or our message.
double parseCount(const std::string &flag, const std::string &text, double low, double high);

// Levenshtein distance, to suggest the command meant.
std::size_t editDistance(const std::string &a, const std::string &b);

// For a first argument that names no command of `app`: the message that
// lists them and suggests the closest; empty for a command's name.
std::string noSuchCommand(const CLI::App &app, const std::string &word);

// The message on stderr with the pointer to --help; returns the exit status 1.
int usageError(const std::string &message);
// For an option of the command line that command `argv[1]` does not have:
// "no option --threshhold for backdrop run; did you mean --threshold?";
// empty when every option is known.
std::string noSuchOption(const CLI::App &app, int argc, char **argv);

} // namespace backdrop::runner::cli

#endif
