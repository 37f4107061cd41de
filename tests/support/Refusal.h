// "Refused with this message": a plug-in call that must fail with exactly
// the given text and leave every input bit for bit as it was. (Scratch a
// refused call took is the host's to reclaim, as after any failed call.)
// The refusal carries an identifier "<plugin>:<reason>" whose plug-in is the
// one the message names; when `identifier` is given, exactly that one.
#ifndef BACKDROP_TEST_REFUSAL_H
#define BACKDROP_TEST_REFUSAL_H

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backdrop::test {

inline void expectRefused(host::Plugin &plugin, int nlhs, const std::vector<const mxArray *> &inputs,
                          const std::string &message, const std::string &identifier = std::string()) {
    std::vector<host::Array> before;
    for (const mxArray *input : inputs) before.push_back(host::duplicate(input));
    try {
        plugin.call(nlhs, inputs);
        ADD_FAILURE() << "accepted; expected the refusal: " << message;
    } catch (const host::PluginError &e) {
        EXPECT_EQ(std::string(e.what()), message);
        if (!identifier.empty()) {
            EXPECT_EQ(e.identifier(), identifier) << message;
        } else {
            const std::string plugin = message.substr(0, message.find(':'));
            EXPECT_EQ(e.identifier().substr(0, plugin.size() + 1), plugin + ":") << message;
            EXPECT_GT(e.identifier().size(), plugin.size() + 1) << message;
        }
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(host::identical(inputs[i], before[i].get())) << "input " << i + 1 << " changed: " << message;
}

} // namespace backdrop::test

#endif
