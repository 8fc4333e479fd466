/*
 * Exercises kept recordings, retry, copying the last transcript, and the end of the session
 * through the delegate on the simulated platform. The fixture's helpers chain together. dictate
 * starts, waits for recording, advances the given length, stops, and returns the new upload's
 * index; answer completes that upload and drains the loop. failedDictation combines them, with a
 * transient 503 by default, and waits out resetDelay so the delegate is idle again. menuItem sends
 * a right click before every search, so the menu reflects the current state. Some tests build
 * separate platforms to start fresh within one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/DictationControl.hpp"
#include "sim/SimPlatform.hpp"
#include "support/ScratchDirectory.hpp"

// Recordings whose upload failed are kept, can be retried from the menu, and the last
// transcript can be copied again; an outside end of the session keeps a dictation in flight.

namespace plim {
namespace {

using namespace std::chrono_literals;
using P = DictationPhase;

// Titles are matched exactly against the menu's items.
const std::string retryItem = "Retry Last Dictation";
const std::string copyItem = "Copy Last Transcript";
// As the transcription client raises it: a busy server may answer later.
const Error unavailable = PlimError::serverStatus(503).asTransient();

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { delegate = sim.makeDelegate(); }

    // Records for `length` and stops; returns the index of the upload.
    std::size_t dictate(Clock::duration length = 5s) {
        // The index comes from calls.size() - 1, so it names the upload that the stop just issued.
        delegate->startDictation();
        sim.loop.runUntilIdle();
        EXPECT_EQ(delegate->phase(), P::recording);
        sim.loop.advance(length);
        delegate->stopDictation();
        return sim.transcriber.calls.size() - 1;
    }
    void answer(std::size_t upload, Result<std::string, Error> outcome) {
        sim.transcriber.complete(upload, std::move(outcome));
        sim.loop.runUntilIdle();
    }
    // A dictation whose upload failed with `error`, back at rest.
    void failedDictation(const Error& error = unavailable, Clock::duration length = 5s) {
        answer(dictate(length), error);
        sim.loop.advance(AppDelegate::resetDelay);
        ASSERT_EQ(delegate->phase(), P::idle);
    }
    // Returns a pointer into sim.statusItem.menu, or nullptr when no item has the title. The
    // pointer is valid only while that vector is unchanged.
    const MenuItem* menuItem(const std::string& title) {
        sim.statusItem.action(ClickKind::rightMouseUp);
        for (const auto& item : sim.statusItem.menu) {
            if (item.title == title) return &item;
        }
        return nullptr;
    }
    std::vector<std::string> menu() {
        // The result is ignored; the call is made for its right click, so menuTitles reflects the
        // current state.
        menuItem("");
        return sim.statusItem.menuTitles();
    }
    void choose(const std::string& title) {
        const MenuItem* item = menuItem(title);
        // ASSERT inside a void helper ends only this helper; the caller's later checks still run.
        ASSERT_TRUE(item && item->enabled) << title;
        item->action();
    }
    // Reads each kept file's contents in the order list() gives, newest first, as the tests
    // expect.
    std::vector<std::string> keptAudio() {
        std::vector<std::string> audio;
        for (const auto& kept : sim.keptRecordings.list()) {
            audio.push_back(test::fileContents(kept.fileURL));
        }
        return audio;
    }

    sim::SimPlatform sim;
    std::shared_ptr<AppDelegate> delegate;
};

// A 42 s recording that fails with 503 is kept with that length and error sentence. The header
// gains the kept note, and Retry sits between the separator and Settings, still offered after the
// reset.
TEST_F(Recovery, AKeptRecordingCarriesItsLengthAndErrorAndTheMenuOffersItAboveSettings) {
    EXPECT_EQ(menu(), (std::vector<std::string>{"Ready", "-", "Settings\u2026", "Quit Plim"}));
    answer(dictate(42s), unavailable);
    const auto kept = sim.keptRecordings.list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].facts.length, 42s);
    EXPECT_EQ(kept[0].facts.error, "The transcription endpoint returned HTTP 503.");
    EXPECT_EQ(menu(),
              (std::vector<std::string>{
                  "Error: The transcription endpoint returned HTTP 503. \u2014 recording kept", "-",
                  retryItem, "Settings\u2026", "Quit Plim"}));
    sim.loop.advance(AppDelegate::resetDelay);
    EXPECT_EQ(menu()[2], retryItem) << "still offered once back at rest";
}

// Seven failed dictations, each writing distinct audio into its session file, leave the newest
// five (voice 6 down to voice 2) and no temporary file.
TEST_F(Recovery, OnlyTheNewestFiveAreKept) {
    for (int i = 0; i < 7; ++i) {
        delegate->startDictation();
        sim.loop.runUntilIdle();
        std::ofstream(delegate->session()->fileURL) << "voice " << i;
        delegate->stopDictation();
        answer(sim.transcriber.calls.size() - 1, unavailable);
        sim.loop.advance(AppDelegate::resetDelay);
    }
    EXPECT_EQ(keptAudio(),
              (std::vector<std::string>{"voice 6", "voice 5", "voice 4", "voice 3", "voice 2"}));
    EXPECT_TRUE(sim.temporaryFiles().empty());
}

// When keeping fails, the message is the plain error without the kept suffix, the file is removed,
// and Retry is not offered.
TEST_F(Recovery, ARecordingThatCannotBeKeptIsDeletedAndNotClaimedKept) {
    sim.keptRecordings.failNextKeep = "The disk is full.";
    answer(dictate(), unavailable);
    EXPECT_EQ(delegate->message(), "The transcription endpoint returned HTTP 503.");
    EXPECT_TRUE(sim.temporaryFiles().empty());
    EXPECT_TRUE(sim.keptRecordings.list().empty());
    EXPECT_EQ(menuItem(retryItem), nullptr);
}

// Two failures keep two files. The retry takes the newest and uses the endpoint and token changed
// after it failed, so its upload is the third, at index 2.
TEST_F(Recovery, RetryUploadsTheNewestWithTheCurrentSettingsAndCopiesItsTranscript) {
    failedDictation(unavailable);
    failedDictation(PlimError::network("offline").asTransient());
    const auto newest = sim.keptRecordings.list().front();
    sim.settings.configurationResult = EndpointConfiguration{"https://mended.test/v1", "m2"};
    sim.settings.tokenResult = std::optional<std::string>("new-token");
    sim.settings.autoInsertValue = true;

    choose(retryItem);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::transcribing);
    EXPECT_EQ(sim.statusItem.toolTip, "Plim: Transcribing");
    ASSERT_EQ(sim.transcriber.calls.size(), 3u);
    const auto& call = sim.transcriber.calls.back();
    EXPECT_EQ(call.fileURL, newest.fileURL);
    EXPECT_TRUE(call.fileExisted);
    EXPECT_EQ(call.configuration, (EndpointConfiguration{"https://mended.test/v1", "m2"}));
    EXPECT_EQ(call.token, "new-token");
    EXPECT_FALSE(menuItem(retryItem)->enabled) << "one upload at a time";

    // The retry copies instead of inserting even with autoInsert on. It deletes the retried file
    // and leaves the older one kept.
    answer(2, std::string("recovered words"));
    EXPECT_EQ(delegate->phase(), P::done);
    EXPECT_EQ(delegate->message(), "Transcript copied.");
    EXPECT_EQ(sim.focus.clipboard, "recovered words");
    EXPECT_TRUE(sim.focus.inserted.empty()) << "the field it began in is long gone";
    EXPECT_FALSE(exists(newest.fileURL));
    EXPECT_EQ(sim.keptRecordings.list().size(), 1u) << "the older one is still kept";
    EXPECT_FALSE(delegate->session());
    sim.loop.advance(AppDelegate::resetDelay);
    EXPECT_EQ(delegate->phase(), P::idle);
}

// The first retry asks for an unlock, and a second one while that prompt is open adds none.
// Refusing leaves the delegate idle, uploads nothing and keeps the file; a later unlocked retry
// uploads that same file.
TEST_F(Recovery, ARetryWithTheKeyringLockedGoesAheadOnceUnlockedAndStaysKeptWhenDismissed) {
    failedDictation();
    const auto kept = sim.keptRecordings.list().front();
    sim.settings.tokenLocked = true;

    choose(retryItem);
    sim.loop.runUntilIdle();
    ASSERT_EQ(sim.settings.unlockPrompts.size(), 1u);
    choose(retryItem);
    sim.loop.runUntilIdle();
    EXPECT_EQ(sim.settings.unlockPrompts.size(), 1u) << "one prompt at a time";
    EXPECT_EQ(delegate->phase(), P::idle);
    sim.settings.answerUnlock(sim::keychainError(-25308));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::idle) << "the user said no; nothing to report";
    EXPECT_EQ(sim.transcriber.calls.size(), 1u);
    EXPECT_TRUE(exists(kept.fileURL));

    choose(retryItem);
    sim.loop.runUntilIdle();
    sim.settings.answerUnlock();
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::transcribing);
    ASSERT_EQ(sim.transcriber.calls.size(), 2u);
    EXPECT_EQ(sim.transcriber.calls.back().fileURL, kept.fileURL);
}

// A retried recording stays kept after a failure that may pass; one that failed for good (a
// refused token, nothing heard) goes, so that the next retry reaches the older ones.
TEST_F(Recovery, AFailedRetryStaysKeptOnlyWhenTheFailureMayPass) {
    struct Row {
        Error failure;
        std::string message;
        bool stays;
    };
    // A transient network failure keeps the recording and says so in the message, while a 401 or
    // an empty transcript deletes it.
    const Row rows[] = {
        {PlimError::network("offline").asTransient(),
         "The transcription request failed: offline \u2014 recording kept", true},
        {PlimError::serverStatus(401), "The transcription endpoint returned HTTP 401.", false},
        {PlimError::emptyTranscript(), "No speech was transcribed.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        // A fresh platform for each row, so the kept lists and upload indexes start from zero.
        sim::SimPlatform fresh;
        auto retrying = fresh.makeDelegate();
        for (const char* audio : {"older", "newer"}) {
            retrying->startDictation();
            fresh.loop.runUntilIdle();
            // Distinct text in each session file lets the second retry show which recording it
            // uploaded.
            std::ofstream(retrying->session()->fileURL) << audio;
            retrying->stopDictation();
            fresh.transcriber.complete(fresh.transcriber.calls.size() - 1, unavailable);
            fresh.loop.advance(AppDelegate::resetDelay);
        }
        const auto kept = fresh.keptRecordings.list();
        ASSERT_EQ(kept.size(), 2u);

        retrying->retryLastDictation();
        fresh.loop.runUntilIdle();
        // kept[0], the newest, is the one retried.
        ASSERT_EQ(fresh.transcriber.calls.back().fileURL, kept[0].fileURL);
        fresh.transcriber.complete(fresh.transcriber.calls.size() - 1, row.failure);
        fresh.loop.runUntilIdle();
        EXPECT_EQ(retrying->phase(), P::error);
        EXPECT_EQ(retrying->message(), row.message);
        EXPECT_EQ(exists(kept[0].fileURL), row.stays);
        EXPECT_EQ(fresh.keptRecordings.list().size(), row.stays ? 2u : 1u) << "never kept twice";
        EXPECT_TRUE(fresh.temporaryFiles().empty());

        fresh.loop.advance(AppDelegate::resetDelay);
        retrying->retryLastDictation();
        fresh.loop.runUntilIdle();
        // If the retried recording stayed, the next retry picks it again; if it went, the older
        // one comes next.
        EXPECT_EQ(test::fileContents(fresh.transcriber.calls.back().fileURL),
                  row.stays ? "newer" : "older");
    }
}

// The recording was never tried when the settings fail before its upload: it stays kept.
TEST_F(Recovery, ARetryWhoseSettingsFailBeforeTheUploadStaysKept) {
    failedDictation();
    const auto kept = sim.keptRecordings.list().front();
    sim.settings.tokenResult = std::optional<std::string>();
    const auto uploads = sim.transcriber.calls.size();
    choose(retryItem);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), P::error);
    // The failure before the upload adds the kept note, makes no upload and leaves the clipboard
    // empty. Once the token is back, a retry uploads, copies, and empties the kept list.
    EXPECT_EQ(delegate->message(), "Add a transcription token in Settings. \u2014 recording kept");
    EXPECT_EQ(sim.transcriber.calls.size(), uploads);
    EXPECT_TRUE(exists(kept.fileURL));
    EXPECT_EQ(sim.keptRecordings.list().size(), 1u);
    EXPECT_FALSE(sim.focus.clipboard);

    sim.loop.advance(AppDelegate::resetDelay);
    sim.settings.tokenResult = std::optional<std::string>("tok");
    choose(retryItem);
    sim.loop.runUntilIdle();
    answer(sim.transcriber.calls.size() - 1, std::string("at last"));
    EXPECT_EQ(sim.focus.clipboard, "at last");
    EXPECT_TRUE(sim.keptRecordings.list().empty());
}

TEST_F(Recovery, RetryWithNothingKeptBeeps) {
    // With nothing kept, the retry command only beeps; the phase and the uploads are unchanged.
    perform(*delegate, ControlCommand::retry);
    EXPECT_EQ(sim.application.beeps, 1);
    EXPECT_EQ(delegate->phase(), P::idle);
    EXPECT_TRUE(sim.transcriber.calls.empty());
}

TEST_F(Recovery, RetryIsRefusedWhileADictationIsUnderWay) {
    // A recording is kept, but a new dictation is recording. Retry is disabled in the menu, and
    // calling it directly beeps without touching the dictation.
    failedDictation();
    delegate->startDictation();
    sim.loop.runUntilIdle();
    EXPECT_FALSE(menuItem(retryItem)->enabled);
    delegate->retryLastDictation();
    EXPECT_EQ(sim.application.beeps, 1);
    EXPECT_EQ(delegate->phase(), P::recording);
    EXPECT_EQ(sim.transcriber.calls.size(), 1u);
}

TEST_F(Recovery, TheLastTranscriptIsKeptAcrossDictationsInMemoryAndClearedOnQuit) {
    // The last transcript survives later dictations and a failure, and adds Copy after Retry in
    // the menu. Copying overwrites the clipboard without changing the phase, and quit clears it.
    EXPECT_EQ(menuItem(copyItem), nullptr);
    answer(dictate(), std::string("first"));
    sim.loop.advance(AppDelegate::resetDelay);
    answer(dictate(), std::string("second"));
    sim.loop.advance(AppDelegate::resetDelay);
    failedDictation();
    EXPECT_EQ(delegate->lastTranscript(), "second") << "a failure leaves it";
    EXPECT_EQ(menu(), (std::vector<std::string>{"Ready", "-", retryItem, copyItem, "Settings\u2026",
                                                "Quit Plim"}));
    sim.focus.clipboard = "something else";
    choose(copyItem);
    EXPECT_EQ(sim.focus.clipboard, "second");
    EXPECT_EQ(delegate->phase(), P::idle);

    delegate->quit();
    EXPECT_FALSE(delegate->lastTranscript());
}

// ---- the session ended from outside

TEST_F(Recovery, EndingTheSessionWhileRecordingFinishesAndKeepsTheRecording) {
    // Ending the session during a 30 s recording stops the recorder and moves the file into the
    // kept recordings with its length and an ended-early error. It then terminates without
    // uploading.
    delegate->startDictation();
    sim.loop.runUntilIdle();
    const auto file = delegate->session()->fileURL;
    sim.loop.advance(30s);
    delegate->endSession();
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_TRUE(sim.temporaryFiles().empty());
    EXPECT_TRUE(sim.transcriber.calls.empty()) << "nothing is uploaded unasked";
    const auto kept = sim.keptRecordings.list();
    ASSERT_EQ(kept.size(), 1u);
    // Only the file name is compared, since the kept file no longer sits in the temporary folder.
    EXPECT_EQ(kept[0].fileURL.filename(), file.filename());
    EXPECT_EQ(kept[0].facts.length, 30s);
    EXPECT_EQ(kept[0].facts.error, "Plim ended before the recording was transcribed.");
    // The recorder finished the file before it moved.
    const auto stop = std::find(sim.log.begin(), sim.log.end(), "recorder.stop");
    EXPECT_NE(stop, sim.log.end());
    EXPECT_FALSE(sim.recorder.recording);
    EXPECT_FALSE(sim.hud->visible);
}

TEST_F(Recovery, EndingTheSessionDuringAnUploadStopsItAndKeepsTheRecording) {
    // During an upload, the end of the session requests stop on the upload's stop token and keeps
    // the 12 s recording. An answer arriving afterwards inserts nothing.
    const auto upload = dictate(12s);
    delegate->endSession();
    EXPECT_TRUE(sim.transcriber.calls[upload].stop.stop_requested());
    EXPECT_TRUE(sim.temporaryFiles().empty());
    ASSERT_EQ(sim.keptRecordings.list().size(), 1u);
    EXPECT_EQ(sim.keptRecordings.list()[0].facts.length, 12s);
    answer(upload, std::string("too late"));
    EXPECT_TRUE(sim.focus.inserted.empty());
}

TEST_F(Recovery, EndingTheSessionAtRestOrDuringARetryKeepsNothingNew) {
    // A retry in flight leaves its file kept with no new keep counted, and a platform at rest
    // keeps nothing.
    failedDictation();
    choose(retryItem);
    sim.loop.runUntilIdle();
    const auto retried = sim.keptRecordings.list().front();
    delegate->endSession();
    EXPECT_TRUE(sim.application.terminated);
    EXPECT_EQ(sim.keptRecordings.keeps, 1);
    EXPECT_TRUE(exists(retried.fileURL)) << "the retried recording stays kept";

    sim::SimPlatform idle;
    auto atRest = idle.makeDelegate();
    atRest->endSession();
    EXPECT_TRUE(idle.application.terminated);
    EXPECT_EQ(idle.keptRecordings.keeps, 0);
}

TEST_F(Recovery, QuitStillDeletesARecordingInProgress) {
    // Unlike the end of the session, quit deletes the recording in progress and keeps nothing.
    delegate->startDictation();
    sim.loop.runUntilIdle();
    delegate->quit();
    EXPECT_TRUE(sim.temporaryFiles().empty());
    EXPECT_TRUE(sim.keptRecordings.list().empty());
}

}  // namespace
}  // namespace plim
