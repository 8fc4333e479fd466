#pragma once

#include <filesystem>

#include "app/DictationServices.hpp"
#include "platform/Application.hpp"
#include "platform/MainLoop.hpp"
#include "platform/MicrophonePermission.hpp"
#include "platform/RecordingStore.hpp"
#include "platform/StatusItem.hpp"

namespace plim {

// What the delegate works with. The composition root (the program's main, or a test) owns
// every piece and keeps it alive longer than the delegate.
struct AppEnvironment {
    MainLoop& loop;
    Application& application;
    StatusItem& statusItem;
    MicrophonePermission& microphone;
    DictationRecorder& recorder;
    DictationSettings& settings;
    DictationFocus& focus;
    DictationTranscriber& transcriber;
    DictationHUDFactory makeHUD;
    SettingsWindowFactory makeSettingsWindow;
    // Where recordings are written: $TMPDIR, else /tmp.
    std::filesystem::path temporaryDirectory;
    // Where a recording whose upload failed is kept for a retry.
    RecordingStore& keptRecordings;
};

std::filesystem::path defaultTemporaryDirectory();

}  // namespace plim
