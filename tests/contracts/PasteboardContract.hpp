#pragma once

// What every Pasteboard must do, run against the simulated clipboard and the X11 one. Include
// in one source file of a test program, then instantiate with a traits type that has
//   Pasteboard& pasteboard();   the clipboard under test, emptied for this test
//   MainLoop& loop();           the loop its answers come on
//   void settle(const std::function<bool()>& done);   turns that loop until `done` holds
//
// X11 holds one item per clipboard, so the rules speak of the first item only. And an owner's
// empty answer cannot be told there from a failed one: empty data reads as none. That is also
// what a user wants on every platform: data that pastes nothing is not worth keeping, and a
// restore never puts an item with nothing in it back on the clipboard.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "insertion/ClipboardSnapshot.hpp"
#include "platform/Pasteboard.hpp"
#include "support/PasteboardReads.hpp"
#include "support/Skip.hpp"

namespace plim::contracts {

template <class Traits>
class PasteboardContract : public ::testing::Test {
protected:
    void SetUp() override {
        if constexpr (requires { Traits::missing(); }) {
            PLIM_SKIP_UNLESS(Traits::missing().empty(), Traits::missing());
        }
    }
    Pasteboard& pasteboard() { return traits.pasteboard(); }

    // The first item's readable types with their data, in order; nothing when there is none.
    std::optional<std::vector<std::pair<std::string, PasteboardData>>> firstItem(
        PasteboardBuffer buffer = PasteboardBuffer::clipboard) {
        return test::readFirstItem(pasteboard(), buffer, settle());
    }
    bool holdsNoItem() {
        const auto items = test::listItems(pasteboard(), PasteboardBuffer::clipboard, settle());
        return !items || items->empty();
    }
    ClipboardSnapshot snapshot(PasteboardBuffer buffer = PasteboardBuffer::clipboard) {
        return test::takeSnapshot(traits.loop(), pasteboard(), buffer, settle());
    }
    test::Settle settle() {
        return [this](const std::function<bool()>& done) { traits.settle(done); };
    }

    Traits traits;
};

TYPED_TEST_SUITE_P(PasteboardContract);

TYPED_TEST_P(PasteboardContract, WrittenDataReadsBackByteForByteInTheOwnersOrder) {
    const std::string image("\x89PNG\r\n\x1a\n\x00\x00\xff", 11);
    PasteboardItem item;
    item.setData("<b>h\xC3\xA9llo</b>", "text/html");
    item.setData(image, "image/png");
    item.setData("h\xC3\xA9llo \xE2\x9C\x93", pasteboardTypeString);
    this->pasteboard().clearContents();
    this->pasteboard().writeObjects({item});
    EXPECT_EQ(this->firstItem(), item.entries);

    this->pasteboard().clearContents();
    this->pasteboard().setString("dictated \xF0\x9F\x98\x80");
    const auto text = this->firstItem();
    ASSERT_TRUE(text);
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->front(), std::make_pair(std::string(pasteboardTypeString),
                                            std::string("dictated \xF0\x9F\x98\x80")));
}

TYPED_TEST_P(PasteboardContract, OurWritesAdvanceTheChangeCountWhichHoldsOtherwise) {
    const auto before = this->pasteboard().changeCount();
    EXPECT_EQ(this->pasteboard().changeCount(), before) << "reading changes nothing";
    this->pasteboard().clearContents();
    this->pasteboard().setString("transcript");
    const auto written = this->pasteboard().changeCount();
    EXPECT_NE(written, before);
    // What a restore compares with: unchanged while nobody writes.
    EXPECT_EQ(this->pasteboard().changeCount(), written);
    this->pasteboard().clearContents();
    this->pasteboard().writeObjects({PasteboardItem{{{pasteboardTypeString, "theirs"}}}});
    EXPECT_NE(this->pasteboard().changeCount(), written);
}

TYPED_TEST_P(PasteboardContract, AnEmptyClipboardIsRestoredEmpty) {
    this->pasteboard().clearContents();
    const ClipboardSnapshot snapshot = this->snapshot();
    EXPECT_TRUE(snapshot.items.empty());
    this->pasteboard().setString("transcript");
    snapshot.restore(this->pasteboard());
    EXPECT_TRUE(this->holdsNoItem());
}

TYPED_TEST_P(PasteboardContract, AnItemWithNothingToPasteDoesNotSurviveARestore) {
    this->pasteboard().clearContents();
    this->pasteboard().writeObjects({PasteboardItem{{{pasteboardTypeString, ""}}}});
    EXPECT_EQ(this->firstItem().value_or(std::vector<std::pair<std::string, PasteboardData>>{}),
              (std::vector<std::pair<std::string, PasteboardData>>{}))
        << "empty data reads as none";

    const ClipboardSnapshot snapshot = this->snapshot();
    this->pasteboard().setString("transcript");
    snapshot.restore(this->pasteboard());
    EXPECT_TRUE(this->holdsNoItem());

    // Nor does an item written with no data at all.
    this->pasteboard().clearContents();
    this->pasteboard().writeObjects({PasteboardItem{}});
    EXPECT_TRUE(this->holdsNoItem());
}

TYPED_TEST_P(PasteboardContract, ARestoreBringsBackWhatWasReadable) {
    PasteboardItem item;
    item.setData("<i>kept</i>", "text/html");
    item.setData("kept", pasteboardTypeString);
    this->pasteboard().clearContents();
    this->pasteboard().writeObjects({item});
    const ClipboardSnapshot snapshot = this->snapshot();
    this->pasteboard().clearContents();
    this->pasteboard().setString("transcript");
    snapshot.restore(this->pasteboard());
    EXPECT_EQ(this->firstItem(), item.entries);
}

REGISTER_TYPED_TEST_SUITE_P(PasteboardContract, WrittenDataReadsBackByteForByteInTheOwnersOrder,
                            OurWritesAdvanceTheChangeCountWhichHoldsOtherwise,
                            AnEmptyClipboardIsRestoredEmpty,
                            AnItemWithNothingToPasteDoesNotSurviveARestore,
                            ARestoreBringsBackWhatWasReadable);

}  // namespace plim::contracts
