/*
 * Decides whether a run may write into a folder and makes it ready. The name checks tell the
 * runner's own files from others, and prepareOutputFolder works from them: it locks the folder,
 * sorts its files into results and leftover temporaries, refuses or goes on, probes writing, then
 * removes. No earlier file is deleted until the lock, the refusal and the probe are behind it.
 * checkOutputOutsideInput is a separate test that compares paths and changes nothing on disk.
 */
#include "output/OutputFolder.h"
#include "base/AtomicFile.h"
#include "base/Errors.h"
#include "output/Preview.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace backdrop::runner {

bool isResultFile(const std::string &name) {
    auto numbered = [&](const char *prefix) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        // Six digits and a four-character extension follow the prefix: "bin000123.png" has 3 + 10
        // = 13 characters. The length is tested first, so the positions read after it exist.
        if (name.size() != n + 10 || name.compare(0, n, prefix) != 0 || name.compare(n + 6, 4, ".png") != 0)
            return false;
        for (std::size_t i = n; i < n + 6; ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    if (numbered("bin") || numbered("mask") || numbered("bg") || name == "metrics.json" || name == "results.csv" ||
        name == "curves.json" || name == "report.html" || name == "provenance.json")
        return true;
    const std::vector<std::string> preview = previewFileNames();
    return std::find(preview.begin(), preview.end(), name) != preview.end();
}

bool isTemporaryResult(const std::string &name) {
    const std::vector<std::string> preview = previewTemporaryNames();
    if (std::find(preview.begin(), preview.end(), name) != preview.end()) return true;
    // ".metrics.json.tmp" has 17 characters, and the 12 from position 1 give "metrics.json". The
    // length test comes first so that the subtractions cannot wrap on a short name.
    return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
           isResultFile(name.substr(1, name.size() - 5));
}

namespace {
// Finds a read-only folder before any work is done (or anything removed).
void probeWriting(const std::string &dir) {
    std::error_code ec;
    writeFileAtomic((fs::path(dir) / ".backdrop-probe").string(), "");
    fs::remove(fs::path(dir) / ".backdrop-probe", ec);
}
} // namespace

void checkOutputOutsideInput(const std::string &dir, const std::string &input) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) return;
    const fs::path in = fs::weakly_canonical(input, ec);
    if (ec) return;
    // The output may not exist yet: weakly_canonical resolves the part that does, links included,
    // and keeps the rest, so both paths compare in the same form.
    const fs::path out = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) return;
    // out is in or under `in` when `in` is a prefix of it, part by part.
    auto o = out.begin();
    // With input /data/set, the output /data/set/out matches part by part and is refused, while
    // /data/set2 differs at its last part and passes, which a plain text prefix test would get
    // wrong.
    for (auto i = in.begin(); i != in.end(); ++i, ++o) {
        if (i->empty()) continue; // a trailing separator
        if (o == out.end() || *o != *i) return;
    }
    throw RunError("output folder " + dir + (out == in ? " is the input folder" : " is inside the input folder " + input) +
                   ": its results would be read as input; choose a folder outside it");
}

OutputLock lockOutputFolder(const std::string &dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) throw RunError("output " + dir + " exists and is not a folder");
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) throw WriteError("cannot create output folder " + dir + ": " + ec.message());
    }
    return OutputLock(dir);
}

PreparedOutput prepareOutputFolder(const std::string &dir, bool force) {
    std::error_code ec;
    PreparedOutput prepared;
    // Locked before the listing, so that files another run is still writing are not taken for
    // leftovers.
    prepared.lock = lockOutputFolder(dir);
    if (!prepared.lock.warning().empty()) prepared.warnings.push_back(prepared.lock.warning());
    std::vector<fs::path> ours, temporary;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(ec)) continue;
        if (isResultFile(name)) ours.push_back(entry.path());
        else if (isTemporaryResult(name)) temporary.push_back(entry.path());
    }
    // No run holds the folder now: a temporary there is what a killed run left.
    std::sort(ours.begin(), ours.end());
    std::sort(temporary.begin(), temporary.end());
    std::string leftovers;
    for (const fs::path &file : temporary) leftovers += (leftovers.empty() ? "" : ", ") + file.filename().string();
    const std::string killed = " of an earlier backdrop run that was stopped before it finished (" + leftovers + ")";
    // Thrown before the probe and the removals: a refused folder keeps its files, temporaries
    // included.
    if (!ours.empty() && !force)
        throw RunError("output folder " + dir + " already holds results (" + ours.front().filename().string() +
                       (temporary.empty() ? std::string() : ", and temporaries" + killed) +
                       "); use --force to overwrite them");
    // Ahead of the removals, so that an exception from the write leaves the earlier results in
    // place.
    probeWriting(dir);
    if (!force) ours.clear();
    // remove returns false without an error when the file is already gone, which is accepted; a
    // real error stops the run.
    for (const fs::path &file : ours)
        if (!fs::remove(file, ec) && ec)
            throw WriteError("cannot remove the earlier result " + file.string() + ": " + ec.message());
    for (const fs::path &file : temporary)
        if (!fs::remove(file, ec) && ec)
            throw WriteError("cannot remove the leftover temporary " + file.string() + ": " + ec.message());
    if (!temporary.empty())
        prepared.warnings.push_back(dir + ": found and removed " +
                                    (temporary.size() == 1 ? std::string("a leftover temporary") :
                                                             std::to_string(temporary.size()) + " leftover temporaries") +
                                    killed);
    return prepared;
}

} // namespace backdrop::runner
