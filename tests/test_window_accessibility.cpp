// What a screen reader finds in the window: the names and roles of the keys and controls,
// read through the toolkit's accessibility interface as an assistive technology reads them.
#include "keys/NoteKeys.h"
#include "tests/fakes/WindowFixture.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmor::test {
namespace {

struct Spoken {
    const char* name;
    const char* spoken;
    QAccessible::Role role;
};

constexpr auto kButton = QAccessible::Button;
constexpr auto kOption = QAccessible::RadioButton;

// Every key in pitch order, C3 to B5: middle C is the first key of the middle octave.
const Spoken kKeys[] = {
    {"cmddo1", "C3", kButton},          {"cmddo1h", "C sharp 3", kButton},
    {"cmdre1", "D3", kButton},          {"cmdre1h", "D sharp 3", kButton},
    {"cmdmi1", "E3", kButton},          {"cmdfa1", "F3", kButton},
    {"cmdfa1h", "F sharp 3", kButton},  {"cmdsol1", "G3", kButton},
    {"cmdsol1h", "G sharp 3", kButton}, {"cmdla1", "A3", kButton},
    {"cmdla1h", "A sharp 3", kButton},  {"cmdsi1", "B3", kButton},
    {"cmddo", "C4", kButton},           {"cmddoh", "C sharp 4", kButton},
    {"cmdre", "D4", kButton},           {"cmdreh", "D sharp 4", kButton},
    {"cmdmi", "E4", kButton},           {"cmdfa", "F4", kButton},
    {"cmdfah", "F sharp 4", kButton},   {"cmdsol", "G4", kButton},
    {"cmdsolh", "G sharp 4", kButton},  {"cmdla", "A4", kButton},
    {"cmdlah", "A sharp 4", kButton},   {"cmdsi", "B4", kButton},
    {"cmddo2", "C5", kButton},          {"cmddo2h", "C sharp 5", kButton},
    {"cmdre2", "D5", kButton},          {"cmdre2h", "D sharp 5", kButton},
    {"cmdmi2", "E5", kButton},          {"cmdfa2", "F5", kButton},
    {"cmdha2h", "F sharp 5", kButton},  {"cmdsol2", "G5", kButton},
    {"cmdsol2h", "G sharp 5", kButton}, {"cmdla2", "A5", kButton},
    {"cmdla2h", "A sharp 5", kButton},  {"cmdsi2", "B5", kButton},
};

// The options and buttons: their captions without the access-key mark, and the letters of
// E X I T as the word they spell. The tempo's scroll bar and box, which have no caption, are
// named for what they set.
const Spoken kControls[] = {
    {"optC", "C", kOption},
    {"optC7", "C7", kOption},
    {"optCm", "Cm", kOption},
    {"optD", "D", kOption},
    {"optD7", "D7", kOption},
    {"optDm", "Dm", kOption},
    {"optE", "E", kOption},
    {"optE7", "E7", kOption},
    {"optEm", "Em", kOption},
    {"optF", "F", kOption},
    {"optF7", "F7", kOption},
    {"optFm", "Fm", kOption},
    {"optG", "G", kOption},
    {"optG7", "G7", kOption},
    {"optGm", "Gm", kOption},
    {"optA", "A", kOption},
    {"optA7", "A7", kOption},
    {"optAm", "Am", kOption},
    {"optB", "B", kOption},
    {"optB7", "B7", kOption},
    {"optBm", "Bm", kOption},
    {"optBb", "Bb", kOption},
    {"optPerformance(0)", "1", kOption},
    {"optPerformance(1)", "2", kOption},
    {"optPerformance(2)", "3", kOption},
    {"optPerformance(3)", "4", kOption},
    {"optSharp", "Sharp", kOption},
    {"optStandard", "standarD", kOption},
    {"optFlat", "Flat", kOption},
    {"cmdMelodyStart", "Melody Start", kButton},
    {"cmdMelodyEnd", "Melody End", kButton},
    {"cmdexit", "EXIT", kButton},
    {"HScroll1", "Tempo", QAccessible::ScrollBar},
    {"txtScroll", "Tempo value", QAccessible::EditableText},
};

// The names of every control a screen reader reaches from the window, depth first.
void collectNames(QAccessibleInterface* node, std::set<QString>& names) {
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) {
            names.insert(child->text(QAccessible::Name));
            collectNames(child, names);
        }
}

void expectSpoken(const Velmor& velmor, const Spoken& row) {
    QWidget* widget = velmor.control(row.name);
    ASSERT_TRUE(widget) << row.name;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    ASSERT_TRUE(iface) << row.name;
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(row.spoken)) << row.name;
    EXPECT_EQ(iface->role(), row.role) << row.name;
    EXPECT_FALSE(iface->state().invisible) << row.name;
}

TEST(Accessibility, EveryKeyIsNamedForItsNote) {
    Velmor velmor;
    ASSERT_EQ(std::size(kKeys), kNoteKeys.size());
    for (const Spoken& key : kKeys)
        expectSpoken(velmor, key);
}

TEST(Accessibility, ControlsAreNamedForTheirCaptions) {
    Velmor velmor;
    for (const Spoken& control : kControls)
        expectSpoken(velmor, control);
    // The captions on the screen stay as they were.
    EXPECT_EQ(velmor.button("optSharp")->text(), "&Sharp");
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
    for (const Spoken& key : kKeys)
        EXPECT_TRUE(names.count(QString::fromLatin1(key.spoken))) << key.name;
    for (const Spoken& control : kControls)
        EXPECT_TRUE(names.count(QString::fromLatin1(control.spoken))) << control.name;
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

} // namespace
} // namespace velmor::test
