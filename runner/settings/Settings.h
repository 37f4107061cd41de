// The run settings as one table: name, command-line flag, Python keyword,
// default, range and help of each. The `run` and `run-dataset` options, the
// Python keyword arguments and the dataset tasks are all built from it, and
// every value, from any of them, is checked here before any work is done.
#ifndef BACKDROP_RUNNER_SETTINGS_SETTINGS_H
#define BACKDROP_RUNNER_SETTINGS_SETTINGS_H

#include "settings/RunSettings.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace backdrop::runner {

// A value outside its setting's range, or text that is not a value. The
// message names the setting as the caller spelled it:
// "--z must be a number above 0, got -5".
class SettingError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

enum class SettingKind {
    Flag,    // on or off: --NAME / --no-NAME
    Count,   // a whole number
    Number,  // a real number
    Numbers, // a comma-separated list of real numbers
    Size,    // bytes, written 4G, 512M, 1.5G or as a plain number (K, M, G, T: powers of 1024)
    Choice,  // one word of a fixed list, held as its index in `choices`
};

// Which layers take the setting: the model's own settings also go to the
// Python BackgroundModel; the others shape a run's outputs.
enum class SettingScope { Model, Run };

struct Setting {
    std::string name;    // "smooth-window"
    std::string flag;    // "--smooth-window"
    std::string keyword; // "smooth_window"
    SettingKind kind;
    SettingScope scope;
    // Allowed values: low..high; `lowOpen`/`highOpen` exclude the bound;
    // an infinite bound is no bound. A count may be asked to be odd.
    double low, high;
    bool lowOpen = false, highOpen = false;
    bool odd = false;
    bool infinityAllowed = false;     // z: a pixel that never restarts
    std::vector<std::size_t> counts;  // Numbers: the list lengths taken
    bool increasing = false;          // Numbers: each above the one before
    std::vector<std::string> choices; // Choice: the words taken, in the order of their values
    std::string help;
    // The field of the run settings the setting stands for: its values as
    // they stand (the default is what RunSettings{} holds), and storing
    // values that have passed the checks above.
    std::function<std::vector<double>(const RunSettings &)> get;
    std::function<void(RunSettings &, const std::vector<double> &)> set;
    // "must be ..." for a message, from the fields above.
    std::string requirement() const;
};

const std::vector<Setting> &settingsTable();
const Setting &setting(const std::string &name); // throws std::out_of_range

// The values of a setting as they stand in `run` (one value for a flag,
// count or number), and putting values back, range-checked, under `label`
// ("--z", or "z" for Python) in messages.
std::vector<double> settingValues(const Setting &s, const RunSettings &run);
void setSetting(const Setting &s, RunSettings &run, std::vector<double> values, const std::string &label);
// Text as given on a command line ("-5", "16,16,9", "1e3", "4G", "fast"), checked.
std::vector<double> parseSetting(const Setting &s, const std::string &text, const std::string &label);

// Every setting of `run` as JSON under its Python keyword (training_frames
// null when the run fits it to the video), and back.
std::string settingsJson(const RunSettings &run);
RunSettings settingsFromJson(const std::string &json);

// The defaults as text for --help ("0.005", "16,16,16", "on", "exact").
std::string settingDefaultText(const Setting &s);
// The value of a setting in `run` as the same text.
std::string settingText(const Setting &s, const RunSettings &run);

} // namespace backdrop::runner

#endif
