// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/fakes/WindowFixture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace velmor::test {
namespace {

// A key press as the desktop delivers it: to the focused control, carrying its text.
void type(QWidget* target, Qt::Key key, const QString& text,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

TEST(KeyPreview, MappedCharactersPlayWhicheverControlHasTheFocus) {
    Velmor velmor;
    for (const char* focus : {"cmdexit", "cmdla2h", "optD7", "HScroll1", "txtScroll"}) {
        velmor.control(focus)->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), velmor.control(focus));
        velmor.forget();
        type(QApplication::focusWidget(), Qt::Key_5, "5");
        type(QApplication::focusWidget(), Qt::Key_BracketLeft, "[");
        type(QApplication::focusWidget(), Qt::Key_A, "a");
        EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{67, 73, 55})) << "focus on " << focus;
        EXPECT_EQ(velmor.platform.ends, 0);
    }
    // Not consumed: the text box takes the characters as ordinary input.
    EXPECT_EQ(velmor.control<QLineEdit>("txtScroll")->text(), "1995[a");
}

TEST(KeyPreview, CharactersOutsideTheMapPlayNothing) {
    Velmor velmor;
    velmor.control("cmddo")->setFocus();
    velmor.forget();
    const std::pair<Qt::Key, QString> unmapped[] = {
        {Qt::Key_A, "A"},
        {Qt::Key_R, "r"},
        {Qt::Key_U, "u"},
        {Qt::Key_Q, "q"},
        {Qt::Key_Z, "z"},
        {Qt::Key_Return, "\r"},
        {Qt::Key_Backspace, "\b"},
        {Qt::Key_Escape, "\x1b"},
        {Qt::Key_E, QString::fromUtf8("é")},
        {Qt::Key_unknown, QString::fromUtf8("あ")},
        {Qt::Key_unknown, QString::fromUtf8("😀")},
        {Qt::Key_unknown, "ff"},
        {Qt::Key_Shift, ""},
    };
    for (const auto& [key, text] : unmapped)
        type(QApplication::focusWidget(), key, text);
    EXPECT_TRUE(velmor.midi.messages.empty()) << velmor.midi.messages.size() << " notes";
}

TEST(KeyPreview, ChordsWithCtrlOrAltAreCommandsNotText) {
    Velmor velmor;
    velmor.control("optC")->setFocus();
    velmor.forget();
    type(QApplication::focusWidget(), Qt::Key_A, "\x01", Qt::ControlModifier);
    type(QApplication::focusWidget(), Qt::Key_F, "f", Qt::ControlModifier);
    type(QApplication::focusWidget(), Qt::Key_G, "g", Qt::AltModifier);
    EXPECT_TRUE(velmor.midi.messages.empty());
    // Shift is part of the character: Shift with ";" types ":".
    type(QApplication::focusWidget(), Qt::Key_Colon, ":", Qt::ShiftModifier);
    EXPECT_EQ(velmor.midi.notes(), std::vector<int>{72});
}

TEST(KeyPreview, AltSSelectsSharpAndPlaysNothing) {
    Velmor velmor;
    velmor.forget();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
    auto* sharp = velmor.control<QRadioButton>("optSharp");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sharp->isChecked(); }, 1000));
    EXPECT_TRUE(velmor.midi.messages.empty());
}

TEST(KeyPreview, EveryAutoRepeatIsANewNoteOn) {
    Velmor velmor;
    velmor.forget();
    QWidget* focus = QApplication::focusWidget();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k", false);
    QApplication::sendEvent(focus, &first);
    for (int i = 0; i < 4; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k", true);
        QApplication::sendEvent(focus, &repeat);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, "k", false);
    QApplication::sendEvent(focus, &release);
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{67, 67, 67, 67, 67}));
}

TEST(KeyPreview, TypedThroughTheWindowAsTheDesktopSendsIt) {
    Velmor velmor;
    velmor.forget();
    // Through the platform window, so that the toolkit routes it to the focused control.
    for (Qt::Key key : {Qt::Key_1, Qt::Key_F, Qt::Key_Backslash, Qt::Key_Slash})
        QTest::keyClick(velmor.window->windowHandle(), key, Qt::NoModifier);
    EXPECT_EQ(velmor.midi.messages,
              (std::vector<std::uint32_t>{0x007F3C90, 0x007F3C90, 0x007F4B90, 0x007F4C90}));
}

TEST(KeyPreview, SpaceOnTheExitButtonStillEndsTheProgram) {
    Velmor velmor;
    velmor.forget();
    type(QApplication::focusWidget(), Qt::Key_Space, " ");
    EXPECT_EQ(velmor.platform.ends, 1);
    EXPECT_TRUE(velmor.midi.messages.empty());
}

} // namespace
} // namespace velmor::test
