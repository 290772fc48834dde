// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/NoteKeyButton.h"
#include "keys/NoteKeys.h"
#include "tests/fakes/WindowFixture.h"

#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

namespace velmor::test {
namespace {

struct Placed {
    const char* name;
    const char* container; // "" for the window
    const char* caption;
    int left, top, width, height; // absolute, in twips
    int tabIndex;                 // -1: no tab stop
};

// The window's controls as they should stand on screen, absolute in the client area.
const Placed kPlaced[] = {
    {"Frame1", "", "Cord", 120, 1320, 5295, 1695, -1},
    {"Frame2", "", "Tempo", 5520, 1320, 3015, 615, -1},
    {"HScroll1", "Frame2", "", 5640, 1560, 2295, 255, 56},
    {"txtScroll", "Frame2", "", 7920, 1560, 495, 270, 60},
    {"Performance", "", "Arpeggio", 5520, 1920, 1455, 1095, -1},
    {"Frame3", "", "Tone", 7080, 1920, 1455, 1095, -1},
    {"cmdMelodyStart", "", "Melody Start", 8640, 1320, 1335, 495, 37},
    {"cmdMelodyEnd", "", "Melody End", 8640, 1920, 1335, 495, 38},
    {"cmdexit", "", "E X I T", 8640, 2520, 1335, 495, 0},
    {"optC", "Frame1", "C", 360, 1560, 855, 255, 40},
    {"optC7", "Frame1", "C7", 1200, 1560, 855, 255, 46},
    {"optCm", "Frame1", "Cm", 2040, 1560, 855, 255, 67},
    {"optD", "Frame1", "D", 2880, 1560, 855, 255, 62},
    {"optD7", "Frame1", "D7", 3720, 1560, 855, 255, 50},
    {"optDm", "Frame1", "Dm", 4560, 1560, 735, 255, 49},
    {"optE", "Frame1", "E", 360, 1920, 855, 255, 52},
    {"optE7", "Frame1", "E7", 1200, 1920, 855, 255, 53},
    {"optEm", "Frame1", "Em", 2040, 1920, 855, 255, 68},
    {"optF", "Frame1", "F", 2880, 1920, 855, 255, 45},
    {"optF7", "Frame1", "F7", 3720, 1920, 855, 255, 72},
    {"optFm", "Frame1", "Fm", 4560, 1920, 735, 255, 73},
    {"optG", "Frame1", "G", 360, 2280, 855, 255, 47},
    {"optG7", "Frame1", "G7", 1200, 2280, 855, 255, 51},
    {"optGm", "Frame1", "Gm", 2040, 2280, 855, 255, 58},
    {"optA", "Frame1", "A", 2880, 2280, 855, 255, 71},
    {"optA7", "Frame1", "A7", 3720, 2280, 855, 255, 54},
    {"optAm", "Frame1", "Am", 4560, 2280, 735, 255, 48},
    {"optB", "Frame1", "B", 360, 2640, 855, 255, 59},
    {"optB7", "Frame1", "B7", 1200, 2640, 855, 255, 69},
    {"optBm", "Frame1", "Bm", 2040, 2640, 855, 255, 70},
    {"optBb", "Frame1", "Bb", 2880, 2640, 855, 255, 61},
    {"optPerformance(0)", "Performance", "1", 5760, 2280, 495, 255, 42},
    {"optPerformance(1)", "Performance", "2", 6360, 2280, 495, 255, 43},
    {"optPerformance(2)", "Performance", "3", 5760, 2640, 495, 255, 44},
    {"optPerformance(3)", "Performance", "4", 6360, 2640, 495, 255, 57},
    {"optSharp", "Frame3", "&Sharp", 7320, 2160, 735, 180, 66},
    {"optStandard", "Frame3", "standar&D", 7320, 2400, 1095, 180, 64},
    {"optFlat", "Frame3", "&Flat", 7320, 2640, 735, 180, 65},
};

QString captionOf(QWidget* widget) {
    if (auto* frame = qobject_cast<QGroupBox*>(widget))
        return frame->title();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return {};
}

TEST(Layout, EveryControlInItsPlaceWithCaptionAndTabStop) {
    Velmor velmor;
    for (const Placed& placed : kPlaced) {
        QWidget* widget = velmor.control(placed.name);
        ASSERT_TRUE(widget) << placed.name;
        QWidget* container = widget->parentWidget();
        EXPECT_EQ(container == velmor.window.get() ? QString() : container->objectName(),
                  QString::fromLatin1(placed.container))
            << placed.name;
        const QPoint origin = widget->mapTo(velmor.window.get(), QPoint(0, 0));
        EXPECT_EQ(QRect(origin, widget->size()),
                  QRect(placed.left / 15, placed.top / 15, placed.width / 15, placed.height / 15))
            << placed.name;
        EXPECT_EQ(captionOf(widget), QString::fromLatin1(placed.caption)) << placed.name;
        EXPECT_EQ(bool(widget->focusPolicy() & Qt::TabFocus), placed.tabIndex >= 0) << placed.name;
    }
    EXPECT_EQ(velmor.window->size(), QSize(672, 210));
    EXPECT_EQ(velmor.window->geometry().topLeft(), QPoint(18, 489));
    EXPECT_EQ(velmor.window->windowTitle(), "VELMOR");
    EXPECT_FALSE(velmor.window->windowIcon().isNull());
    EXPECT_EQ(velmor.window->windowIcon().availableSizes(),
              (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
}

TEST(Layout, FontsOfTheControls) {
    Velmor velmor;
    const QFont standard = QApplication::font();
    struct Expected {
        const char* name;
        double points; // 0: the toolkit's default font
        bool bold, italic;
    };
    const Expected fonts[] = {
        {"Frame1", 9, false, true},
        {"Frame3", 9, false, true},
        {"cmdMelodyStart", 9.75, true, true},
        {"cmdexit", 9, true, false},
        {"optC", 9, false, false},
        {"optSharp", 9, false, false},
        {"optPerformance(3)", 9, false, false},
        {"cmddo", 8.25, false, false},
        {"optCm", 0, false, false},
        {"optBb", 0, false, false},
        {"txtScroll", 0, false, false},
    };
    for (const Expected& expected : fonts) {
        const QFont font = velmor.control(expected.name)->font();
        if (expected.points == 0) {
            // Not the italic Times of the frame around it.
            EXPECT_EQ(font.family(), standard.family()) << expected.name;
            EXPECT_EQ(font.italic(), standard.italic()) << expected.name;
            continue;
        }
        EXPECT_EQ(font.family(), "Times New Roman") << expected.name;
        EXPECT_DOUBLE_EQ(font.pointSizeF(), expected.points) << expected.name;
        EXPECT_EQ(font.bold(), expected.bold) << expected.name;
        EXPECT_EQ(font.italic(), expected.italic) << expected.name;
    }
    // The face behind "Times New Roman" has the same metrics (Liberation Serif).
    EXPECT_EQ(QFontInfo(velmor.control("cmdexit")->font()).family(), "Liberation Serif");
}

TEST(Layout, InitialStateOfTheControls) {
    Velmor velmor(0); // no device: the tempo control keeps its initial values
    int selected = 0;
    for (QRadioButton* option : velmor.window->findChildren<QRadioButton*>())
        selected += option->isChecked();
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(velmor.control<QRadioButton>("optStandard")->isChecked());
    auto* scroll = velmor.control<QScrollBar>("HScroll1");
    EXPECT_EQ(scroll->minimum(), 0);
    EXPECT_EQ(scroll->maximum(), 32767);
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(scroll->singleStep(), 1);
    EXPECT_EQ(scroll->pageStep(), 1);
    EXPECT_TRUE(velmor.control<QLineEdit>("txtScroll")->text().isEmpty());
    EXPECT_TRUE(velmor.window->Timer1().enabled());
    EXPECT_EQ(velmor.window->Timer1().interval(), 0);
    EXPECT_FALSE(velmor.window->Timer1().ticking());
    EXPECT_EQ(QApplication::focusWidget(), velmor.control("cmdexit"));
}

TEST(Layout, TabWalksEveryStopInOrder) {
    Velmor velmor;
    std::vector<std::pair<int, QString>> expected;
    for (const Placed& placed : kPlaced)
        if (placed.tabIndex >= 0)
            expected.emplace_back(placed.tabIndex, QString::fromLatin1(placed.name));
    for (const NoteKey& key : kNoteKeys)
        expected.emplace_back(key.tabIndex, QString::fromLatin1(key.name.data(), key.name.size()));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 70u);

    ASSERT_EQ(QApplication::focusWidget(), velmor.control("cmdexit"));
    for (std::size_t i = 1; i <= expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString want = expected[i % expected.size()].second;
        ASSERT_EQ(QApplication::focusWidget()->objectName(), want) << "tab stop " << i;
    }
    EXPECT_TRUE(velmor.midi.messages.empty());
}

TEST(Layout, StackingOrderPutsBlackKeysOverWhiteAndFramesInOrder) {
    Velmor velmor;
    const QObjectList children = velmor.window->children();
    auto position = [&](const char* name) { return children.indexOf(velmor.control(name)); };
    // Later among the siblings is drawn on top.
    for (const NoteKey& key : kNoteKeys)
        for (const NoteKey& other : kNoteKeys)
            if (key.stackRank < other.stackRank) {
                ASSERT_GT(position(std::string(key.name).c_str()),
                          position(std::string(other.name).c_str()))
                    << key.name << " above " << other.name;
            }
    EXPECT_GT(position("Frame3"), position("Frame2"));
    EXPECT_GT(position("Frame2"), position("Performance"));
    EXPECT_GT(position("Performance"), position("Frame1"));
    EXPECT_GT(position("cmdMelodyStart"), position("cmddo"));
    EXPECT_GT(position("cmddo"), position("cmdexit"));
    const QObjectList tone = velmor.control("Frame3")->children();
    EXPECT_GT(tone.indexOf(velmor.control("optSharp")), tone.indexOf(velmor.control("optFlat")));
    EXPECT_GT(tone.indexOf(velmor.control("optFlat")), tone.indexOf(velmor.control("optStandard")));
    const QObjectList tempo = velmor.control("Frame2")->children();
    EXPECT_GT(tempo.indexOf(velmor.control("txtScroll")),
              tempo.indexOf(velmor.control("HScroll1")));
}

TEST(Layout, ResizingMovesNothing) {
    Velmor velmor;
    const QRect before = velmor.control("optBb")->geometry();
    velmor.window->resize(900, 500);
    velmor.window->showMaximized();
    QApplication::processEvents();
    EXPECT_EQ(velmor.control("optBb")->geometry(), before);
    EXPECT_EQ(velmor.control("cmdsi2")->geometry(), QRect(640, 0, 33, 73));
}

TEST(OptionGroups, SelectingInOneFrameClearsOnlyThatFrame) {
    Velmor velmor;
    velmor.click("optC");
    velmor.click("optPerformance(1)");
    velmor.click("optFlat");
    EXPECT_TRUE(velmor.control<QRadioButton>("optC")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optPerformance(1)")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optFlat")->isChecked());
    EXPECT_FALSE(velmor.control<QRadioButton>("optStandard")->isChecked());

    velmor.click("optPerformance(3)");
    EXPECT_FALSE(velmor.control<QRadioButton>("optPerformance(1)")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optC")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optFlat")->isChecked());

    velmor.click("optGm"); // a chord's click sets the tone back to standard
    EXPECT_FALSE(velmor.control<QRadioButton>("optC")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optStandard")->isChecked());
    EXPECT_TRUE(velmor.control<QRadioButton>("optPerformance(3)")->isChecked());
}

TEST(OptionGroups, AccessKeysSelectTheToneOptions) {
    Velmor velmor;
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_S, "optSharp"}, {Qt::Key_F, "optFlat"}, {Qt::Key_D, "optStandard"}};
    for (const auto& [key, name] : keys) {
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
        auto* option = velmor.control<QRadioButton>(name);
        EXPECT_TRUE(QTest::qWaitFor([&] { return option->isChecked(); }, 1000)) << name;
    }
    EXPECT_TRUE(velmor.midi.messages.empty()) << "Alt with a letter plays nothing";
}

TEST(OptionGroups, ArrowKeysSelectWithinTheGroupAndRaiseTheClick) {
    Velmor velmor;
    velmor.click("optPerformance(0)");
    ASSERT_EQ(velmor.control<QScrollBar>("HScroll1")->value(), 6553);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    auto* second = velmor.control<QRadioButton>("optPerformance(1)");
    EXPECT_TRUE(second->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), second);
    // The style's click ran: the scroll bar took style 2's preset.
    EXPECT_EQ(velmor.control<QScrollBar>("HScroll1")->value(), 13107);
}

// What a person would see, from the window drawn offscreen.
TEST(Rendering, TheWindowDrawsItsLineKeysAndFrames) {
    Velmor velmor;
    QApplication::processEvents();
    const QImage image = velmor.window->grab().toImage();
    ASSERT_EQ(image.size(), QSize(672, 210));
    if (const char* path = std::getenv("VELMOR_SAVE_GRAB"))
        image.save(QString::fromLocal8Bit(path));

    for (int x : {0, 100, 400, 671})
        EXPECT_EQ(image.pixelColor(x, 80), QColor(255, 0, 255)) << "line at x " << x;
    EXPECT_NE(image.pixelColor(300, 79), QColor(255, 0, 255));
    EXPECT_NE(image.pixelColor(300, 81), QColor(255, 0, 255));
    EXPECT_EQ(image.pixelColor(16, 60), QColor(Qt::white)) << "face of cmddo1";
    EXPECT_EQ(image.pixelColor(27, 30), QColor(Qt::black)) << "face of cmddo1h";
    EXPECT_EQ(image.pixelColor(126, 45), QColor(Qt::black)) << "cmdfa1h starts a pixel lower";
    EXPECT_NE(image.pixelColor(124, 1), image.pixelColor(124, 20)) << "cmdfa1h's top edge";
    // The frame caption "Cord" draws dark text near the frame's top-left corner.
    int dark = 0;
    for (int y = 88; y < 100; ++y)
        for (int x = 10; x < 50; ++x)
            dark += image.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(dark, 5) << "the caption of Frame1";
}

} // namespace
} // namespace velmor::test
