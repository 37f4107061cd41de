// write_model_record ROWS COLS EPSILON NOISE1 NOISE2 NOISE3 Z OUT.bda:
// the runner's newModelRecord in an array file, for the Octave test that
// compares it with octave/NewModelRecord.m.
#include "ArrayFile.h"
#include "model/RecordBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s ROWS COLS EPSILON NOISE1 NOISE2 NOISE3 Z OUT.bda\n", argv[0]);
        return 2;
    }
    try {
        backdrop::runner::ModelSettings s;
        s.epsilon = std::strtod(argv[3], nullptr);
        for (int k = 0; k < 3; ++k) s.noise[k] = std::strtod(argv[4 + k], nullptr);
        s.z = std::strtod(argv[7], nullptr);
        backdrop::host::writeArrayFile(argv[8],
                                       backdrop::runner::newModelRecord(std::atoi(argv[1]), std::atoi(argv[2]), s).get());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "write_model_record: %s\n", e.what());
        return 1;
    }
    return 0;
}
