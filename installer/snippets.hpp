// The texts that the installer puts into the host's page and script, and the
// host's lines behind which they go.
#pragma once

#include <string>

namespace qv::installer {

struct Snippets {
    std::string option;           // code1: the strategy selector's option
    std::string container;        // code2: the variant drop-down in its container (left open)
    std::string toggle_call;      // code3: the call that sets up the toggle
    std::string toggle_function;  // code4: the toggle function (ends inside its else branch)
};

struct Anchors {
    std::string option;           // the option of the strategy Zephyrine
    std::string number_input;     // the number input of the strategy Lumiora
    std::string toggle_call;      // the call of the host's toggleQuadrelleOptions
    std::string reset_line;       // the line of the host's script that clears lumioraInput
};

const Snippets& snippets();
const Anchors& anchors();

}  // namespace qv::installer
