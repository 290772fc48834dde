// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real program as a screen reader reads it over the desktop's accessibility bus (AT-SPI):
// a private session bus, AT-SPI's bus and registry, the program under Xvfb with the toolkit's
// accessibility always on, sending to a private JACK server with jack_midi_dump as the peer
// (or with nothing to sound on),
// and a reader in Python (pyatspi) that walks what the program puts on the bus and presses
// controls through their actions.
#include "tests/accessibility/SpokenControls.h"
#include "tests/support/MidiMessages.h"
#include "tests/support/ProgramPaths.h"
#include "tests/support/RunningVelmor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

// How long a window or a box may take to reach the bus: the program is a sanitizer build.
constexpr int kReaderTimeoutSeconds = 30;
constexpr auto kReaderTimeout = std::chrono::seconds(kReaderTimeoutSeconds);

// Where the program's notes can go: a MIDI peer, the built-in synthesizer (a JACK server
// without a MIDI input), or nowhere at all (no MIDI port, and no audio output for the
// built-in synthesizer).
enum class Output { Peer, BuiltInSynth, NothingToSoundOn };

// The program under a screen reader: on Xvfb with the accessibility bus, started once a reader
// listens, without waiting for the main window (a warning may come before it).
class ReadVelmor : public RunningVelmor {
public:
    explicit ReadVelmor(Output output) : RunningVelmor(launch(output)) {}

    // A reader listening for the first `event` from the program, such as the window:activate
    // on which a screen reader announces a window that opens.
    class Listener {
    public:
        Listener(const ReadVelmor& rig, const std::string& event) {
            out_ = dir_.path() + "/out";
            err_ = dir_.path() + "/err";
            reader_ = std::make_unique<Process>(
                std::vector<std::string>{VELMOR_PYTHON, VELMOR_READER, "hear", event,
                                         std::to_string(kReaderTimeoutSeconds)},
                Process::Options{.env = rig.busEnv(), .stdoutPath = out_, .stderrPath = err_});
        }
        // The reader listens; false with the reason when it cannot.
        bool listening(std::string& error) {
            const bool up = waitUntil(
                [&] { return readFile(out_).starts_with("listening\n") || !reader_->running(); },
                std::chrono::seconds(kReaderTimeoutSeconds));
            if (!up || !readFile(out_).starts_with("listening\n")) {
                error = "the reader does not listen: " + readFile(err_);
                return false;
            }
            return true;
        }
        // What the reader heard: the event's type and its source's role and name.
        std::optional<QJsonObject> heard(std::string& error) {
            const auto status = reader_->wait(std::chrono::seconds(kReaderTimeoutSeconds + 30));
            const std::string out = readFile(out_);
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(out.find('\n') + 1)));
            if (!status || *status != 0 || !document.isObject()) {
                error = "the reader heard nothing: " + readFile(err_) + out;
                return std::nullopt;
            }
            return document.object();
        }

    private:
        TempDir dir_;
        std::string out_;
        std::string err_;
        std::unique_ptr<Process> reader_;
    };

    // Runs the reader; what it printed, or why it failed.
    RunResult read(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{VELMOR_PYTHON, VELMOR_READER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result =
            runProgram(argv, busEnv(), std::chrono::seconds(kReaderTimeoutSeconds + 30));
        if (!result)
            return {-1, "", "the reader did not finish"};
        return *result;
    }

    // The top-level window of that role and name, as the reader walks it, once it is shown.
    std::optional<QJsonObject> show(const std::string& role, const std::string& name,
                                    std::string& error) const {
        const RunResult result = read({"show", role, name, std::to_string(kReaderTimeoutSeconds)});
        if (result.status != 0) {
            error = result.err;
            return std::nullopt;
        }
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(result.out));
        if (!document.isObject()) {
            error = "not a tree: " + result.out;
            return std::nullopt;
        }
        return document.object();
    }

    // Presses the first control of that role and name through its accessible action.
    std::string press(const std::string& role, const std::string& name) const {
        const RunResult result = read({"press", role, name, std::to_string(kReaderTimeoutSeconds)});
        return result.status == 0 ? std::string() : "pressing " + name + ": " + result.err;
    }

private:
    static Launch launch(Output output) {
        Launch launch;
        launch.nothingToSoundOn = output == Output::NothingToSoundOn;
        launch.withPeer = output == Output::Peer;
        launch.bus = Bus::Accessibility;
        launch.startProgram = false;
        launch.waitForWindow = false;
        // What a desktop with a screen reader running tells the toolkit through the bus.
        launch.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        return launch;
    }
};

// One node of the tree as the reader saw it, with the caption of the frame it stands in.
struct Heard {
    std::string role;
    std::string name;
    std::string description;
    std::string frame; // empty: the window itself
    bool showing = false;
    std::vector<std::string> actions;
};

std::string text(const QJsonObject& node, const char* key) {
    return node.value(QLatin1String(key)).toString().toStdString();
}

void flatten(const QJsonObject& node, const std::string& frame, std::vector<Heard>& out) {
    Heard heard{text(node, "role"),
                text(node, "name"),
                text(node, "description"),
                frame,
                node.value(QLatin1String("showing")).toBool(),
                {}};
    for (const QJsonValue& action : node.value(QLatin1String("actions")).toArray())
        heard.actions.push_back(action.toString().toStdString());
    out.push_back(heard);
    const std::string inner = heard.role == "panel" ? heard.name : frame;
    for (const QJsonValue& child : node.value(QLatin1String("children")).toArray())
        flatten(child.toObject(), inner, out);
}

std::vector<Heard> heardUnder(const QJsonObject& window) {
    std::vector<Heard> heard;
    for (const QJsonValue& child : window.value(QLatin1String("children")).toArray())
        flatten(child.toObject(), "", heard);
    return heard;
}

// Whether a label inside the box carries its text.
bool hasLabel(const QJsonObject& box, const std::string& wanted) {
    for (const Heard& node : heardUnder(box))
        if (node.role == "label" && node.name == wanted)
            return true;
    return false;
}

void expectHeard(const std::vector<Heard>& heard, const SpokenControl& row) {
    std::vector<const Heard*> found;
    for (const Heard& node : heard)
        if (node.role == row.role && node.name == row.name && node.frame == row.frame)
            found.push_back(&node);
    ASSERT_EQ(found.size(), 1u) << row.objectName << ": a " << row.role << " named \"" << row.name
                                << "\" in \"" << row.frame << "\"";
    EXPECT_EQ(found.front()->description, row.description) << row.objectName;
    EXPECT_TRUE(found.front()->showing) << row.objectName;
    if (std::string_view(row.role) == "push button") {
        const std::vector<std::string>& actions = found.front()->actions;
        EXPECT_NE(std::find(actions.begin(), actions.end(), "Press"), actions.end())
            << row.objectName << " cannot be pressed";
    }
}

// What a reader announced when a window opened: a window:activate from the window itself.
void expectAnnounced(const std::optional<QJsonObject>& heard, const std::string& error,
                     const std::string& role, const std::string& name) {
    ASSERT_TRUE(heard) << error;
    EXPECT_EQ(text(*heard, "type"), "window:activate");
    EXPECT_EQ(text(*heard, "role"), role);
    EXPECT_EQ(text(*heard, "name"), name);
}

TEST(ScreenReader, TheWindowOpensAsAFrameNamedVelmorWithEveryKeyAndControlInIt) {
    ReadVelmor velmor(Output::Peer);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ReadVelmor::Listener listener(velmor, "window:activate");
    std::string error;
    ASSERT_TRUE(listener.listening(error)) << error;
    ASSERT_TRUE(velmor.start()) << velmor.failure();
    ASSERT_TRUE(velmor.focusWindow(kReaderTimeout))
        << "the window did not appear" << velmor.errorOutput();
    expectAnnounced(listener.heard(error), error, kSpokenWindow.role, kSpokenWindow.name);

    const auto window = velmor.show(kSpokenWindow.role, kSpokenWindow.name, error);
    ASSERT_TRUE(window) << error << velmor.errorOutput();
    EXPECT_EQ(text(*window, "role"), kSpokenWindow.role);
    EXPECT_EQ(text(*window, "name"), kSpokenWindow.name);
    EXPECT_TRUE(window->value(QLatin1String("showing")).toBool());
    const std::vector<Heard> heard = heardUnder(*window);
    for (const SpokenControl& key : kSpokenKeys)
        expectHeard(heard, key);
    for (const SpokenControl& control : kSpokenControls)
        expectHeard(heard, control);
}

TEST(ScreenReader, KeysPressedThroughTheirActionsSoundAndExitGivesTheClosingAlert) {
    ReadVelmor velmor(Output::Peer);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ASSERT_TRUE(velmor.start()) << velmor.failure();
    const std::vector<std::pair<std::string, int>> keys{{"F sharp 3", 54}, {"C4", 60}, {"B5", 83}};
    std::vector<int> expected;
    for (const auto& [key, note] : keys) {
        const std::string error = velmor.press("push button", key);
        ASSERT_TRUE(error.empty()) << error << velmor.errorOutput();
        // One at a time, so that the notes arrive in the order of the presses.
        expected.push_back(note);
        ASSERT_TRUE(velmor.dump()->waitForEvents(expected.size(), 10s)) << key;
    }
    EXPECT_EQ(noteOns(velmor.dump()->events(), 1), expected);

    // E X I T pressed as a reader presses it: the closing box opens and is announced as an
    // alert, its text in it; its OK ends the program.
    ReadVelmor::Listener listener(velmor, "window:activate");
    std::string error;
    ASSERT_TRUE(listener.listening(error)) << error;
    error = velmor.press("push button", "EXIT");
    ASSERT_TRUE(error.empty()) << error;
    expectAnnounced(listener.heard(error), error, kClosingBox.role, kClosingBox.name);
    const auto box = velmor.show(kClosingBox.role, kClosingBox.name, error);
    ASSERT_TRUE(box) << error << velmor.errorOutput();
    EXPECT_TRUE(hasLabel(*box, kClosingBox.text));
    error = velmor.press("push button", "OK");
    ASSERT_TRUE(error.empty()) << error;
    const auto status = velmor.process().wait(10s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << velmor.errorOutput();
}

TEST(ScreenReader, WithNothingToSoundOnTheWarningIsAnAlertAndTheWindowFollowsIt) {
    ReadVelmor velmor(Output::NothingToSoundOn);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ReadVelmor::Listener listener(velmor, "window:activate");
    std::string error;
    ASSERT_TRUE(listener.listening(error)) << error;
    ASSERT_TRUE(velmor.start()) << velmor.failure();
    // The box takes the focus itself: the window is not shown before it is closed.
    expectAnnounced(listener.heard(error), error, kNoMidiBox.role, kNoMidiBox.name);
    const auto box = velmor.show(kNoMidiBox.role, kNoMidiBox.name, error);
    ASSERT_TRUE(box) << error << velmor.errorOutput();
    EXPECT_TRUE(hasLabel(*box, kNoMidiBox.text));
    error = velmor.press("push button", "OK");
    ASSERT_TRUE(error.empty()) << error;
    const auto window = velmor.show(kSpokenWindow.role, kSpokenWindow.name, error);
    ASSERT_TRUE(window) << error << velmor.errorOutput();
}

// With the built-in synthesizer to play to there is nothing to warn of: the first window a
// reader hears of is the main window, not an alert.
TEST(ScreenReader, WithTheBuiltInSynthesizerTheWindowIsTheFirstToOpen) {
    ReadVelmor velmor(Output::BuiltInSynth);
    ASSERT_TRUE(velmor.ok()) << velmor.failure();
    ReadVelmor::Listener listener(velmor, "window:activate");
    std::string error;
    ASSERT_TRUE(listener.listening(error)) << error;
    ASSERT_TRUE(velmor.start()) << velmor.failure();
    // The first window titled VELMOR gets the focus, as a window manager gives it.
    ASSERT_TRUE(velmor.focusWindow(kReaderTimeout)) << "no window appeared" << velmor.errorOutput();
    expectAnnounced(listener.heard(error), error, kSpokenWindow.role, kSpokenWindow.name);
}

} // namespace
} // namespace velmor::test
