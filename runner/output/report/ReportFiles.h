// What a report reads from an output folder, every value checked (JsonField):
// a video's curves.json, metrics.json and contact.png, or a dataset root's
// metrics.json and the files of each of its videos.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_REPORT_FILES_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_REPORT_FILES_H

#include "output/report/Curves.h"

#include <filesystem>
#include <string>
#include <vector>

namespace backdrop::runner::report {

struct VideoFiles {
    Curves curves;
    bool scored = false; // metrics.json with metrics, and scored frames in curves.json
    nlohmann::ordered_json metrics = nlohmann::ordered_json::object(); // each metric: number or null
    nlohmann::ordered_json confusion;                                  // counts when scored
    double threshold = 0.5;                                            // --threshold of the run
    std::string contactSheet;                                          // contact.png as base64, when there
    // The frames with thumbnails (Thumbnails.h), and for each whether it has
    // the ground truth and errors pictures.
    std::vector<int> thumbnailFrames;
    std::vector<bool> thumbnailTruth;
};
VideoFiles readVideoFiles(const std::filesystem::path &dir);

struct DatasetVideoFiles {
    std::string name;
    std::string frames; // as shown; empty without its metrics.json
    nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
    bool hasReport = false;
};

struct DatasetCategory {
    std::string name;
    nlohmann::ordered_json metrics;
    std::vector<DatasetVideoFiles> videos;
};

struct DatasetFiles {
    std::vector<DatasetCategory> categories; // in the order of metrics.json
    nlohmann::ordered_json overall;
    std::size_t videoCount = 0;
    Curves pooled; // every video's map histograms together
    bool anyCurves = false;
    double threshold = 0.5;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object(); // of the first video with curves
};
DatasetFiles readDatasetFiles(const std::filesystem::path &root);

// The precision-recall curve of `curves` for the page (recall, precision,
// threshold lists, the point at `threshold`, the average precision); null
// without scored foreground.
nlohmann::ordered_json curveData(const Curves &curves, double threshold);

// The metrics object of a results file, each metric a number or null.
nlohmann::ordered_json checkedMetrics(const JsonField &metrics);
// The run's --threshold from its settings (0.5 when they have none).
double thresholdOf(const Curves &curves, const std::string &curvesFile);

} // namespace backdrop::runner::report

#endif
