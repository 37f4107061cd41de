/*
 * Runs one input while collecting curves, then fills in the run's facts and writes the report in
 * the callback it gives runInput.
 */
#include "run/ReportedRun.h"
#include "output/report/Report.h"
#include "output/report/RunDetails.h"

namespace backdrop::runner {

VideoResult runWithReport(const std::string &input, const std::string &outDir, const RunSettings &settings,
                          Plugins &plugins, const ProgressFn &progress) {
    // The caller's settings are const, so a copy carries the pointer to the local curves, while
    // the report is still made from the originals.
    RunSettings gathering = settings;
    report::Curves curves;
    gathering.curves = &curves;
    return runInput(input, outDir, gathering, plugins, progress, [&](const VideoResult &r) {
        curves.video = input;
        curves.rows = r.rows;
        curves.cols = r.cols;
        curves.trainingFrames = r.trainingFrames;
        curves.settings = report::settingsJson(settings, r.trainingFrames);
        curves.warnings = r.warnings;
        curves.run = report::runDetails(input, outDir, factsOf(r), settings);
        report::writeRunReport(outDir, curves);
    });
}

} // namespace backdrop::runner
