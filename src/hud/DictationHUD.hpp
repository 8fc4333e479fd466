#pragma once

#include <functional>
#include <memory>

namespace plim {

// What the dictation controller needs of the recording panel.
class DictationHUD {
public:
    virtual ~DictationHUD() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// Makes the HUD on first use. `level` reports the input level; `onStop` ends the recording.
using DictationHUDFactory = std::function<std::unique_ptr<DictationHUD>(
    std::function<double()> level, std::function<void()> onStop)>;

}  // namespace plim
