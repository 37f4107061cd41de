// backdrop-mexcall: runs one plug-in call in the embedded host on arrays
// stored in files, and stores the outputs in files.
//   backdrop-mexcall PLUGIN.mexa64 NLHS OUT_PREFIX [INPUT.bda ...]
// Output i (from 1) goes to OUT_PREFIX<i>.bda. A failed call prints the
// plug-in's message on stderr and exits with status 2.
#include "ArrayFile.h"

#include <CLI/CLI.hpp>

#include <iostream>

using namespace backdrop::host;

int main(int argc, char **argv) {
    CLI::App app{"Runs a plug-in call in the embedded host on arrays stored in files."};
    std::string plugin, prefix;
    int nlhs = 1;
    std::vector<std::string> inputs;
    app.add_option("plugin", plugin, "plug-in file (.mexa64)")->required()->check(CLI::ExistingFile);
    app.add_option("nlhs", nlhs, "number of outputs")->required()->check(CLI::Range(0, 64));
    app.add_option("prefix", prefix, "output files are <prefix><i>.bda")->required();
    app.add_option("inputs", inputs, "input array files")->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    tuneHeapForLargeArrays();

    try {
        std::vector<Array> owned;
        std::vector<const mxArray *> in;
        for (const std::string &path : inputs) {
            owned.push_back(readArrayFile(path));
            in.push_back(owned.back().get());
        }
        Plugin p(plugin);
        std::vector<Array> out = p.call(nlhs, in);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!out[i]) {
                std::cerr << "output " << i + 1 << " was not assigned\n";
                return 3;
            }
            writeArrayFile(prefix + std::to_string(i + 1) + ".bda", out[i].get());
        }
    } catch (const PluginError &e) {
        std::cerr << e.what();
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "backdrop-mexcall: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
