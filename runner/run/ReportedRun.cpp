#include "run/ReportedRun.h"
#include "output/report/Report.h"
#include "output/report/RunDetails.h"

namespace backdrop::runner {

VideoOutcome runWithReport(const std::string &input, const std::string &outDir, const RunSettings &settings,
                           Plugins &plugins, const ProgressFn &progress) {
    RunSettings gathering = settings;
    report::Curves curves;
    gathering.curves = &curves;
    VideoOutcome r = runInput(input, outDir, gathering, plugins, progress);
    curves.video = input;
    curves.rows = r.run.rows;
    curves.cols = r.run.cols;
    curves.trainingFrames = r.run.trainingFrames;
    curves.settings = report::settingsJson(settings, r.run.trainingFrames);
    curves.warnings = r.warnings;
    curves.run = report::runDetails(input, outDir, factsOf(r.run), settings);
    report::writeRunReport(outDir, curves);
    return r;
}

} // namespace backdrop::runner
