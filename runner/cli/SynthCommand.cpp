/*
 * Writes synthetic scenes, one folder for each category asked for. check() turns the option texts
 * into numbers and must come first; run() then fits the frame count and the first scored frame to
 * the kind of scene. synthCommand() lists the category and folder pairs, refuses or clears folders
 * that already hold a scene, and writes the quick scenes one after another or the hard ones in
 * parallel threads.
 */
#include "cli/SynthCommand.h"
#include "base/Errors.h"
#include "cli/CommandLine.h"
#include "synth/HardScene.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace backdrop::runner::cli {

namespace {

int synthCommand(const std::string &out, const std::string &category, const SceneOptions &scene, bool force,
                 const std::string &footageDir, bool hard, bool modes) {
    std::vector<std::pair<std::string, std::string>> todo; // (category, folder)
    // The failure-mode scenes are written by the hard path as well, so --modes switches it on;
    // with both flags the failure-mode list is used.
    hard = hard || modes;
    const std::vector<std::string> &names = modes ? failureModeCategories() : hard ? hardCategories() : syntheticCategories();
    if (category == "all") {
        // With OUT named data, foliage goes to data/foliage/tree and another category c to
        // data/c/street.
        for (const std::string &c : names) todo.push_back({c, (fs::path(out) / c / (c == "foliage" ? "tree" : "street")).string()});
    } else {
        todo.push_back({category, out});
    }
    // The folders are all checked before the first one is cleared, so a refusal leaves the
    // existing scenes untouched.
    for (const auto &t : todo)
        if (!force && fs::exists(fs::path(t.second) / "input"))
            throw RunError(t.second + " already holds a scene; use --force to overwrite it");
    // Frames of an earlier, longer scene must not stay behind.
    for (const auto &t : todo) {
        fs::remove_all(fs::path(t.second) / "input");
        fs::remove_all(fs::path(t.second) / "groundtruth");
    }
    if (!hard) {
        for (const auto &t : todo) {
            const int n = writeSyntheticScene(t.second, t.first, scene);
            std::printf("backdrop: %s: %d frames of %d x %d, scored from frame %d, in %s\n", t.first.c_str(), n,
                        scene.cols, scene.rows, scene.firstScored, t.second.c_str());
        }
        return 0;
    }
    if (footageDir.empty())
        throw RunError("the hard scenes are made of real footage: --footage DIR must name the folder that holds "
                       "vtest.avi and tree.avi");
    const HardFootage footage = loadHardFootage(footageDir);
    HardSceneOptions options;
    options.frames = scene.frames;
    options.firstScored = scene.firstScored;
    options.seed = scene.seed;
    // One thread per scene: they share the footage and nothing else.
    std::vector<std::string> errors(todo.size());
    // Each thread writes only the elements at its own index and the vectors are not resized
    // meanwhile, so no lock is needed.
    std::vector<int> written(todo.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < todo.size(); ++i)
        threads.emplace_back([&, i] {
            // An exception that left the thread would end the program through std::terminate, so
            // its message is kept for the main thread.
            try {
                written[i] = writeHardScene(todo[i].second, todo[i].first, footage, options);
            } catch (const std::exception &e) {
                errors[i] = e.what();
            }
        });
    // Joining comes before the results are read and before the throw below, which would otherwise
    // destroy joinable threads and end the program.
    for (std::thread &t : threads) t.join();
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (!errors[i].empty()) throw RunError(todo[i].first + ": " + errors[i]);
        std::printf("backdrop: %s: %d frames of %d x %d in %s\n", todo[i].first.c_str(), written[i], footage.cols,
                    footage.rows, todo[i].second.c_str());
    }
    return 0;
}

} // namespace

SynthCommand::SynthCommand(CLI::App &app) {
    app_ = app.add_subcommand("synth", "Write a synthetic scene with exact ground truth in the CDnet layout");
    app_->add_option("OUT", out_, "folder: a video folder for one category, a dataset root for all")->required();
    std::string categories = "all";
    for (const std::string &c : syntheticCategories()) categories += ", " + c;
    app_->add_option("--category", category_, "one of: " + categories)->capture_default_str();
    app_->add_option("--seed", seed_, "random seed (default " + std::to_string(scene_.seed) + ")");
    app_->add_option("--frames", frames_, "frames per scene (default " + std::to_string(scene_.frames) + ")");
    app_->add_option("--first-scored", firstScored_,
                     "first frame of the temporal region of interest (default " + std::to_string(scene_.firstScored) +
                         ", or half of a shorter scene)");
    app_->add_flag("--force", force_, "overwrite a scene already there");
    app_->add_flag("--hard", hard_, "the hard scenes (320 x 240, 400 frames, composited on real footage: --footage) "
                                    "instead of the quick ones; categories: " + [] {
                                        std::string l;
                                        for (const std::string &c : hardCategories()) l += (l.empty() ? "" : ", ") + c;
                                        return l;
                                    }());
    app_->add_flag("--modes", modes_, "the failure-mode scenes (made like the hard ones, of --footage); categories: " + [] {
                                         std::string l;
                                         for (const std::string &c : failureModeCategories()) l += (l.empty() ? "" : ", ") + c;
                                         return l;
                                     }());
    app_->add_option("--footage", footageDir_, "folder holding vtest.avi (the street) and tree.avi (the foliage) for --hard and --modes");
}

void SynthCommand::check() {
    if (!frames_.empty()) scene_.frames = static_cast<int>(parseCount("--frames", frames_, 2, 100000));
    // --frames is converted first because it is the upper limit here: with --frames 100,
    // --first-scored is parsed with the range 1 to 100.
    if (!firstScored_.empty())
        scene_.firstScored = static_cast<int>(parseCount("--first-scored", firstScored_, 1, scene_.frames));
    if (!seed_.empty()) scene_.seed = static_cast<unsigned>(parseCount("--seed", seed_, 0, 4294967295.0));
}

int SynthCommand::run() {
    // check() limits a given --first-scored, so only the default can be too large here. A scene of
    // 50 frames is then scored from frame 25, and the limit of 1 keeps the result a valid frame
    // number.
    if (scene_.firstScored > scene_.frames) scene_.firstScored = std::max(1, scene_.frames / 2);
    // A frame count still equal to the quick scenes' default becomes the hard scenes' default;
    // other counts stay.
    if ((hard_ || modes_) && scene_.frames == SceneOptions{}.frames) scene_.frames = HardSceneOptions{}.frames;
    return synthCommand(out_, category_, scene_, force_, footageDir_, hard_, modes_);
}

} // namespace backdrop::runner::cli
