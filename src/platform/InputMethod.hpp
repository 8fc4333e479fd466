#pragma once

#include <functional>
#include <string>

namespace plim {

// The desktop's input-method framework: text committed through it reaches the focused field
// of the window in front without the clipboard or a keystroke.
class InputMethod {
public:
    enum class Outcome {
        // Handed to the framework for the focused field; whether the field took it cannot be
        // read back.
        committed,
        // The focused field declared itself a password or PIN entry: nothing was sent.
        secureField,
        // No framework runs, or it did not answer in time: nothing was sent.
        unavailable,
    };
    using Done = std::function<void(Outcome)>;

    virtual ~InputMethod() = default;

    // Commits `text` to the focused field. `done` runs later on the main loop, never inside
    // the call.
    virtual void commit(const std::string& text, Done done) = 0;
};

}  // namespace plim
