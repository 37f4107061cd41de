// Our header numbers the class and complexity names as another host that
// follows MATLAB's numbering does: Octave, read from its own MEX header.
#include "ClassNames.h"
#include "HostInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

std::map<std::string, int> octaveMexNumbers();

#define BACKDROP_NUMBER_OF(name) {#name, static_cast<int>(name)},

TEST(MexNumbers, ClassAndComplexityNumbersAreOctavesAndMatlabs) {
    const std::map<std::string, int> ours = {BACKDROP_MEX_NUMBERED_NAMES(BACKDROP_NUMBER_OF)};
    EXPECT_EQ(ours, octaveMexNumbers());
    // The two that plug-ins pass to the host, by the published numbering.
    EXPECT_EQ(ours.at("mxDOUBLE_CLASS"), 6);
    EXPECT_EQ(ours.at("mxREAL"), 0);
}
