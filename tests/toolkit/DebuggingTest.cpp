// Matrix and vector printing: the exact console text.
#include "Debugging.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace backdrop;

namespace {

// Runs `print` as a host call and returns the text it wrote. The capture has to exist before the
// call starts, or the output would miss it.
std::string printed(const std::function<void()> &print) {
    host::ConsoleCapture console;
    const host::CallReport report = host::hostCall(print);
    EXPECT_FALSE(report.failed) << report.message;
    EXPECT_EQ(report.buffersTaken, 0u) << "printing allocates nothing";
    return console.text();
}

} // namespace

TEST(Debugging, PrintMatrixPrintsRowByRowThenTwoLineBreaks) {
    struct Case {
        const char *name;
        std::vector<double> values;
        mxSize32 m, n;
        std::string text;
    };
    // Every value is followed by a tab and every row by a line break, then two more breaks close
    // the matrix. {1, 3, 2, 4} as 2 x 2 gives the rows 1 2 and 3 4. Two rows without columns still
    // give their two breaks, so four in all, while no rows leave just the closing two.
    const Case cases[] = {
        {"2 x 2 read in column-major order", {1, 3, 2, 4}, 2, 2, "1.000000\t2.000000\t\n3.000000\t4.000000\t\n\n\n"},
        {"no rows", {}, 0, 3, "\n\n"},
        {"two rows, no columns", {}, 2, 0, "\n\n\n\n"},
        {"1 x 3, as the singular values are dumped", {4, 0.5, -0.25}, 1, 3, "4.000000\t0.500000\t-0.250000\t\n\n\n"},
        {"six decimals, rounded", {1.0 / 3.0, -1234567.8901234, 2e-7}, 3, 1,
         "0.333333\t\n-1234567.890123\t\n0.000000\t\n\n\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed([&] { PrintMatrix(c.values.data(), c.m, c.n); }), c.text) << c.name;
    }
}

TEST(Debugging, PrintValuesPrintsOneValuePerLineThenTwoLineBreaks) {
    struct Case {
        const char *name;
        std::vector<double> values;
        std::string text;
    };
    // Three values give three lines and the two closing breaks, so the text ends in three breaks.
    const Case cases[] = {
        {"empty", {}, "\n\n"},
        {"three values", {1.5, -2, 0}, "1.500000\n-2.000000\n0.000000\n\n\n"},
    };
    for (const Case &c : cases) {
        // For the empty case the count is 0 and data() may be null, so nothing may be read through
        // the pointer.
        EXPECT_EQ(printed([&] { PrintValues(c.values.data(), static_cast<mxSize32>(c.values.size())); }), c.text)
            << c.name;
    }
}
