// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/NoteKeyButton.h"
#include "keys/NoteKeys.h"
#include "tests/fakes/WindowFixture.h"

#include <QLineEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velmor::test {
namespace {

const std::string kHandle0 = "00000000";
std::string handleText(std::int32_t device) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", RecordingMidiOut::handleFor(device));
    return text;
}

TEST(Startup, OpensTheLastDeviceListed) {
    for (const auto& [devices, opened] : {std::pair{1, 0}, std::pair{3, 2}}) {
        Velmor velmor(static_cast<std::int16_t>(devices));
        ASSERT_TRUE(velmor.window) << devices << " devices";
        EXPECT_EQ(velmor.log, (CallLog{"count", "open " + std::to_string(opened) + " 0 0 0"}));
        EXPECT_EQ(velmor.sound.hMidiOut, RecordingMidiOut::handleFor(opened));
        EXPECT_TRUE(velmor.window->isVisible());
        // The tempo control is set up as the load's last step.
        EXPECT_EQ(velmor.control<QScrollBar>("HScroll1")->value(), 6553);
        EXPECT_EQ(velmor.control<QLineEdit>("txtScroll")->text(), "199");
        EXPECT_EQ(velmor.window->accompaniment().stepIndex, 1);
    }
}

TEST(Startup, WithoutADeviceItBeepsWarnsAndRunsSilently) {
    Velmor velmor(0);
    ASSERT_TRUE(velmor.window);
    EXPECT_EQ(velmor.log, (CallLog{"count", "beep", "box 0 []"}));
    EXPECT_EQ(velmor.platform.boxTexts, std::vector<std::string>{"You can't use MIDI-source"});
    EXPECT_TRUE(velmor.window->isVisible());
    EXPECT_EQ(velmor.sound.hMidiOut, 0u);
    // The tempo control keeps the values it was created with.
    EXPECT_EQ(velmor.control<QScrollBar>("HScroll1")->value(), 0);
    EXPECT_EQ(velmor.control<QScrollBar>("HScroll1")->pageStep(), 1);
    EXPECT_EQ(velmor.control<QLineEdit>("txtScroll")->text(), "");
    EXPECT_EQ(velmor.window->accompaniment().stepIndex, 0);

    velmor.forget();
    velmor.click("cmddo");
    velmor.click("cmdexit");
    EXPECT_EQ(velmor.log, (CallLog{"short " + kHandle0 + " 007F3C90", "reset " + kHandle0,
                                   "close " + kHandle0, "box 64 [VELMOR]", "end"}));
}

TEST(Startup, AFailedOpenWarnsAndEndsWithoutAWindow) {
    Velmor velmor(2, /*failOpen=*/true);
    EXPECT_FALSE(velmor.window);
    EXPECT_EQ(velmor.log, (CallLog{"count", "open 1 0 0 0", "box 0 []", "end 1"}));
    EXPECT_EQ(velmor.platform.ends, 1);
}

TEST(Shutdown, ExitButtonAndClosingTheWindowRunTheSameSequenceOnce) {
    for (const bool viaButton : {true, false}) {
        Velmor velmor(1);
        velmor.forget();
        if (viaButton)
            velmor.click("cmdexit");
        else
            velmor.window->close();
        const std::string handle = handleText(0);
        EXPECT_EQ(velmor.log,
                  (CallLog{"reset " + handle, "close " + handle, "box 64 [VELMOR]", "end"}))
            << (viaButton ? "E X I T" : "close");
        ASSERT_EQ(velmor.platform.boxTexts.size(), 1u);
        EXPECT_EQ(velmor.platform.boxTexts[0].rfind("Last Modified 25 May, 2000   \r\n\r\n", 0),
                  0u);
        const std::string credit = velmor.platform.boxTexts[0].substr(33);
        EXPECT_FALSE(credit.empty());
        EXPECT_EQ(credit.find_first_of("\r\n"), std::string::npos);

        // The shutdown never runs twice, not even when a close follows.
        velmor.window->close();
        EXPECT_EQ(velmor.platform.ends, 1);
        EXPECT_EQ(velmor.log.size(), 4u);
    }
}

TEST(Shutdown, SpaceRightAfterStartEndsTheProgram) {
    Velmor velmor(1);
    ASSERT_EQ(QApplication::focusWidget(), velmor.control("cmdexit"));
    velmor.forget();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(velmor.platform.ends, 1);
    EXPECT_TRUE(velmor.midi.messages.empty()); // the space itself plays nothing
}

TEST(NoteKeys, EachKeyStandsInPlaceAndSoundsItsNote) {
    Velmor velmor(1);
    for (const NoteKey& key : kNoteKeys) {
        const auto* button = velmor.control<NoteKeyButton>(std::string(key.name).c_str());
        ASSERT_TRUE(button) << key.name;
        const bool white = key.colour == KeyColour::White;
        EXPECT_EQ(button->geometry(),
                  QRect(key.left / 15, key.top / 15, white ? 33 : 23, white ? 73 : 49))
            << key.name;
        EXPECT_EQ(button->faceColour(), white ? QColor(Qt::white) : QColor(Qt::black)) << key.name;

        velmor.forget();
        velmor.click(std::string(key.name).c_str());
        const auto message = static_cast<std::uint32_t>(0x7F3C90 + key.offset * 256);
        EXPECT_EQ(velmor.midi.messages, std::vector<std::uint32_t>{message}) << key.name;
        EXPECT_EQ(velmor.midi.handles, std::vector<MidiHandle>{velmor.sound.hMidiOut});
        EXPECT_EQ(QApplication::focusWidget(), button) << "a click gives the key the focus";
    }
    EXPECT_EQ(velmor.control("cmdfa1h")->y(), 1);
    EXPECT_EQ(velmor.control("cmdsi2")->geometry().right(), 672); // one pixel past the edge
}

TEST(NoteKeys, TheOverlapOfABlackAndAWhiteKeyBelongsToTheBlackKey) {
    Velmor velmor(1);
    // cmddoh (3675..4020 twips) covers the right corner of cmddo (3360..3855).
    const QPoint inOverlap(250, 10);
    QWidget* hit = velmor.window->childAt(inOverlap);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->objectName(), "cmddoh");
    velmor.forget();
    // Delivered through the window, as the desktop delivers it: the topmost key takes it.
    QTest::mouseClick(velmor.window->windowHandle(), Qt::LeftButton, {}, inOverlap);
    EXPECT_EQ(velmor.midi.notes(), std::vector<int>{61});
}

TEST(NoteKeys, APressReleasedOutsideTheKeyPlaysNothing) {
    Velmor velmor(1);
    QWidget* key = velmor.control("cmdre");
    velmor.forget();
    QTest::mousePress(key, Qt::LeftButton, {}, key->rect().center());
    QTest::mouseMove(key, QPoint(key->width() / 2, key->height() + 40));
    QTest::mouseRelease(key, Qt::LeftButton, {}, QPoint(key->width() / 2, key->height() + 40));
    EXPECT_TRUE(velmor.midi.messages.empty());
    // Pressed and released on the key it plays once, at the release.
    QTest::mousePress(key, Qt::LeftButton, {}, key->rect().center());
    EXPECT_TRUE(velmor.midi.messages.empty());
    QTest::mouseRelease(key, Qt::LeftButton, {}, key->rect().center());
    EXPECT_EQ(velmor.midi.notes(), std::vector<int>{62});
}

TEST(NoteKeys, SpaceReplaysTheFocusedKeyAndTwoClicksSendTwoNoteOns) {
    Velmor velmor(1);
    velmor.forget();
    velmor.click("cmdha2h");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    velmor.click("cmdha2h");
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{78, 78, 78}));
    for (std::uint32_t message : velmor.midi.messages)
        EXPECT_EQ(message & 0xF0, 0x90u); // never a note-off
}

} // namespace
} // namespace velmor::test
