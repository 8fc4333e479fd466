#pragma once

// The seams through which the dictation controller drives its subsystems. Each subsystem owns
// its seam; the real classes (AudioRecorder, SettingsStore, FocusInjector, TranscriptionClient,
// RecordingHUD) implement them and tests plug in scripted stand-ins.

#include "audio/DictationRecorder.hpp"
#include "hud/DictationHUD.hpp"
#include "insertion/DictationFocus.hpp"
#include "settings/DictationSettings.hpp"
#include "transcription/DictationTranscriber.hpp"
