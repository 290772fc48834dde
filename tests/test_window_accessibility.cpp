// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What a screen reader finds in the window and its boxes: the names, descriptions and roles of
// the window, the keys and the controls, read through the toolkit's accessibility interface as
// an assistive technology reads them. tests/accessibility reads the same over the real bus.
#include "app/QtPlatform.h"
#include "keys/NoteKeys.h"
#include "tests/accessibility/SpokenControls.h"
#include "tests/fakes/WindowFixture.h"

#include <QAccessible>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace velmor::test {
namespace {

// The toolkit's role for each role name the accessibility bus carries.
QAccessible::Role roleFor(std::string_view atspi) {
    static const std::pair<std::string_view, QAccessible::Role> roles[] = {
        {"frame", QAccessible::Window},       {"alert", QAccessible::AlertMessage},
        {"push button", QAccessible::Button}, {"radio button", QAccessible::RadioButton},
        {"panel", QAccessible::Grouping},     {"scroll bar", QAccessible::ScrollBar},
        {"text", QAccessible::EditableText},  {"label", QAccessible::StaticText},
    };
    for (const auto& [name, role] : roles)
        if (name == atspi)
            return role;
    ADD_FAILURE() << "no toolkit role for " << atspi;
    return QAccessible::NoRole;
}

// The names of every control a screen reader reaches from the window, depth first.
void collectNames(QAccessibleInterface* node, std::set<QString>& names) {
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) {
            names.insert(child->text(QAccessible::Name));
            collectNames(child, names);
        }
}

// The first node under `node` (itself included) for which `match` holds.
QAccessibleInterface* findNode(QAccessibleInterface* node,
                               const std::function<bool(QAccessibleInterface*)>& match) {
    if (match(node))
        return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i))
            if (QAccessibleInterface* found = findNode(child, match))
                return found;
    return nullptr;
}

void expectSpoken(const Velmor& velmor, const SpokenControl& row) {
    QWidget* widget = velmor.control(row.objectName);
    ASSERT_TRUE(widget) << row.objectName;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    ASSERT_TRUE(iface) << row.objectName;
    EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), row.name) << row.objectName;
    EXPECT_EQ(iface->text(QAccessible::Description).toStdString(), row.description)
        << row.objectName;
    EXPECT_EQ(iface->role(), roleFor(row.role)) << row.objectName;
    EXPECT_FALSE(iface->state().invisible) << row.objectName;
    // A control inside a frame is read after the frame's caption; the others belong to the
    // window itself.
    QAccessibleInterface* parent = iface->parent();
    ASSERT_TRUE(parent) << row.objectName;
    if (*row.frame) {
        EXPECT_EQ(parent->text(QAccessible::Name).toStdString(), row.frame) << row.objectName;
        EXPECT_EQ(parent->role(), QAccessible::Grouping) << row.objectName;
    } else {
        EXPECT_EQ(parent->object(), velmor.window.get()) << row.objectName;
    }
}

TEST(Accessibility, TheWindowIsAFrameNamedForTheProgram) {
    Velmor velmor;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(velmor.window.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->role(), roleFor(kSpokenWindow.role));
    EXPECT_EQ(window->text(QAccessible::Name).toStdString(), kSpokenWindow.name);
    // Another plain widget keeps the toolkit's role: only the window is a frame.
    QWidget plain;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Client);
}

TEST(Accessibility, EveryKeyIsNamedForItsNote) {
    Velmor velmor;
    ASSERT_EQ(std::size(kSpokenKeys), kNoteKeys.size());
    for (const SpokenControl& key : kSpokenKeys)
        expectSpoken(velmor, key);
}

TEST(Accessibility, ControlsAreNamedForTheirCaptions) {
    Velmor velmor;
    for (const SpokenControl& control : kSpokenControls)
        expectSpoken(velmor, control);
    // The captions on the screen stay as they were.
    EXPECT_EQ(velmor.button("optSharp")->text(), "&Sharp");
    EXPECT_EQ(velmor.button("optStandard")->text(), "standar&D");
    EXPECT_EQ(velmor.button("optBb")->text(), "Bb");
    EXPECT_EQ(velmor.button("cmdexit")->text(), "E X I T");
    EXPECT_EQ(velmor.button("cmddo")->text(), "                     DO");
}

TEST(Accessibility, ScreenReaderReachesEveryNamedControlFromTheWindow) {
    Velmor velmor;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(velmor.window.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text(QAccessible::Name), "VELMOR");
    std::set<QString> names;
    collectNames(window, names);
    for (const SpokenControl& key : kSpokenKeys)
        EXPECT_TRUE(names.count(QString::fromLatin1(key.name))) << key.objectName;
    for (const SpokenControl& control : kSpokenControls)
        EXPECT_TRUE(names.count(QString::fromLatin1(control.name))) << control.objectName;
}

TEST(Accessibility, PressingAKeyThroughItsActionPlaysItsNote) {
    Velmor velmor;
    velmor.forget();
    for (const char* name : {"cmdfa1h", "cmddo", "cmdsi2"}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(velmor.control(name));
        ASSERT_TRUE(iface && iface->actionInterface()) << name;
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // The press is an animated click: each note goes out when its key comes back up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return velmor.midi.messages.size() >= 3; }, 2000));
    EXPECT_EQ(velmor.midi.notes(), (std::vector<int>{54, 60, 83}));
}

// What a screen reader found in a box the desktop showed, read while the box was open.
struct BoxSeen {
    bool shown = false;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    bool textInALabel = false;
    bool pressedOk = false;
};

// Shows a box through the desktop, reads it, and closes it with its OK button's action.
BoxSeen readBox(const std::string& text, BoxStyle style, const std::string& title,
                const QString& expectedText) {
    BoxSeen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!qobject_cast<QMessageBox*>(box))
            return;
        poll.stop();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        seen.shown = iface != nullptr;
        if (!iface) {
            box->close();
            return;
        }
        seen.role = iface->role();
        seen.name = iface->text(QAccessible::Name);
        seen.textInALabel = findNode(iface, [&](QAccessibleInterface* node) {
                                return node->role() == QAccessible::StaticText &&
                                       node->text(QAccessible::Name) == expectedText;
                            }) != nullptr;
        QAccessibleInterface* ok = findNode(iface, [](QAccessibleInterface* node) {
            return node->role() == QAccessible::Button && node->text(QAccessible::Name) == "OK";
        });
        seen.pressedOk = ok && ok->actionInterface();
        if (seen.pressedOk)
            ok->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        else
            box->close();
    });
    poll.start(10);
    QtPlatform().messageBox(text, style, title);
    return seen;
}

TEST(Accessibility, BoxesAreAlertsThatCarryTheirText) {
    struct Case {
        const char* what;
        BoxStyle style;
        const char* title;
        SpokenBox expected;
    };
    const Case cases[] = {
        {"closing box", BoxStyle::Information, "VELMOR", kClosingBox},
        // Without a title of its own the box takes the program's.
        {"no MIDI port", BoxStyle::Plain, "", kNoMidiBox},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.expected.text);
        const BoxSeen seen = readBox(text.toStdString(), c.style, c.title, text);
        ASSERT_TRUE(seen.shown) << c.what;
        EXPECT_EQ(seen.role, roleFor(c.expected.role)) << c.what;
        EXPECT_EQ(seen.name.toStdString(), c.expected.name) << c.what;
        EXPECT_TRUE(seen.textInALabel) << c.what;
        EXPECT_TRUE(seen.pressedOk) << c.what;
    }
}

} // namespace
} // namespace velmor::test
