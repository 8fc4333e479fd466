#pragma once

#include <functional>
#include <string>

namespace plim {

enum class RecordPermission { undetermined, denied, granted, other };

// The platform's record permission for the microphone.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual RecordPermission recordPermission() = 0;

    // Asks the user. `answer` receives the decision exactly once, possibly on another thread
    // and possibly much later.
    virtual void requestRecordPermission(std::function<void(bool)> answer) = 0;

    // The sentence that tells the user where the microphone is allowed once it was refused.
    virtual std::string deniedGuidance() const = 0;
};

}  // namespace plim
