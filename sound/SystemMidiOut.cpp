// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/SystemMidiOut.h"

#include "sound/MidiBackend.h"
#include "sound/builtin/Soundfont.h"
#include "sound/jack/ClientTurn.h"
#include "sound/midi/AlsaMidiBackend.h"
#include "sound/midi/JackMidiBackend.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

namespace {

constexpr std::uint8_t kControlChange = 0xB0;

constexpr const char* kNoSound = "VELMOR will have no sound: ";
constexpr const char* kJackHangs =
    "VELMOR: the JACK server does not answer; its MIDI inputs are left out, and the built-in "
    "synthesizer plays through PipeWire or ALSA's default device until JACK answers";

// The list of outputs: the ports of the first system that opens and lists at least one, and
// the built-in synthesizer after them when they hold no synthesizer and it can sound.
struct Listing {
    MidiSystem system = MidiSystem::Jack; // of the ports, but for a built-in last entry
    std::vector<std::string> ports;
    bool builtinLast = false;
    BuiltinSynthSettings builtin;
    bool jackAnswered = false; // a JACK server answered the listing
    // A line for the user when the JACK server did not answer in time, told before `warning`.
    std::string hung;
    // A line for the user, told when the list is taken.
    std::string warning;
    // Why the output asked for cannot be played to; the list is empty then.
    std::string problem;
    // The last port, already open; only in a listing made ahead.
    std::unique_ptr<MidiBackend> lastOpen;
};

bool asks(const std::vector<MidiSystem>& systems, MidiSystem system) {
    return std::find(systems.begin(), systems.end(), system) != systems.end();
}

// Why a system gave no port: `ports` is what it answered.
std::string unlistedReason(MidiSystem system, const PortList& ports) {
    if (system == MidiSystem::Alsa)
        return ports ? "the ALSA sequencer lists no port" : "no ALSA sequencer";
    if (ports)
        return "the JACK server lists no MIDI input";
    return serverHangs() ? "the JACK server does not answer" : "no JACK server";
}

std::string joinedWithCommas(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Where the built-in synthesizer is and what it plays; `warning` gets the line about a
// soundfont asked for that cannot be played.
BuiltinSynthSettings builtinSettings(const SystemMidiSettings& settings, std::string& warning) {
    const SoundfontChoice choice = chooseSoundfont(settings.soundfont);
    warning = choice.warning;
    BuiltinSynthSettings builtin;
    builtin.soundfont = choice.path.value_or("");
    builtin.modulePath = settings.synthModule.empty() ? findSynthModule() : settings.synthModule;
    return builtin;
}

Listing listFirst(const SystemMidiSettings& settings) {
    Listing listing;
    std::vector<std::string> unlisted;
    for (const MidiSystem system : settings.systems) {
        if (system == MidiSystem::Builtin)
            continue;
        PortList ports =
            system == MidiSystem::Alsa ? listAlsaMidiOutputs() : listJackMidiDestinations();
        listing.jackAnswered = listing.jackAnswered || (system == MidiSystem::Jack && ports);
        if (ports && !ports->empty()) {
            listing.system = system;
            listing.ports = std::move(*ports);
            break;
        }
        unlisted.push_back(unlistedReason(system, ports));
    }
    // Asked for by name, the built-in synthesizer is added whatever the system lists.
    const bool asked = settings.output == kBuiltinAddress;
    if (!asks(settings.systems, MidiSystem::Builtin) || (!asked && listsSynthesizer(listing.ports)))
        return listing;

    listing.builtin = builtinSettings(settings, listing.warning);
    if (const auto trouble = builtinSynthTrouble(listing.builtin, listing.jackAnswered)) {
        const std::string told = trouble->why + "; " + trouble->fix;
        if (asked)
            listing.problem = "the built-in synthesizer cannot play: " + told;
        else if (!listing.ports.empty())
            listing.warning = kNoSound + told;
        else // the window's box follows: this line says why
            listing.warning = kNoSound + std::string("no MIDI output is listed") +
                              (unlisted.empty() ? "" : " (" + joinedWithCommas(unlisted) + ")") +
                              ", and the built-in synthesizer cannot play: " + told;
        return listing;
    }
    listing.builtinLast = true;
    listing.ports.emplace_back(kBuiltinSynthName);
    if (asks(settings.systems, MidiSystem::Jack) && !listing.jackAnswered && serverHangs())
        listing.hung = kJackHangs;
    return listing;
}

bool isBuiltin(const Listing& listing, std::size_t index) {
    return listing.builtinLast && index + 1 == listing.ports.size();
}

const char* audioName(SynthAudio audio) {
    switch (audio) {
    case SynthAudio::Jack:
        return "jack";
    case SynthAudio::PipeWire:
        return "pipewire";
    case SynthAudio::AlsaDefault:
        return "alsa-default";
    case SynthAudio::None:
        break;
    }
    return "";
}

// The listing's entries as --list-outputs shows them; the built-in synthesizer's sound system
// only when `askAudio` (asking takes a JACK client's open).
std::vector<OutputEntry> entriesOf(const Listing& listing, bool askAudio) {
    std::vector<OutputEntry> entries;
    for (std::size_t i = 0; i < listing.ports.size(); ++i) {
        const std::string& port = listing.ports[i];
        if (isBuiltin(listing, i))
            entries.push_back({askAudio ? audioName(builtinSynthAudio(listing.jackAnswered)) : "",
                               kBuiltinAddress, kBuiltinSynthName});
        else if (listing.system == MidiSystem::Alsa)
            entries.push_back(alsaOutputEntry(port));
        else
            entries.push_back({"jack", port, port});
    }
    return entries;
}

// Leaves the one entry `asked` names, or none and the problem.
void keepAsked(Listing& listing, const std::string& asked) {
    std::optional<std::size_t> index;
    if (listing.problem.empty()) {
        const OutputMatch match = findOutput(entriesOf(listing, false), asked);
        index = match.index;
        listing.problem = match.problem;
    }
    if (!index) {
        listing.ports.clear();
        listing.builtinLast = false;
        return;
    }
    const bool builtin = isBuiltin(listing, *index);
    listing.ports = {listing.ports[*index]};
    listing.builtinLast = builtin;
    // A port chosen by name is played to whatever the built-in synthesizer's state.
    if (!builtin)
        listing.warning.clear();
}

// The list the program plays from: the whole listing, or the output asked for alone.
Listing listForUse(const SystemMidiSettings& settings) {
    Listing listing = listFirst(settings);
    if (settings.output)
        keepAsked(listing, *settings.output);
    return listing;
}

std::unique_ptr<MidiBackend> openPort(const Listing& listing, std::size_t index,
                                      const WarningSink& warn) {
    if (isBuiltin(listing, index))
        return openBuiltinSynth(listing.builtin, warn);
    const std::string& port = listing.ports[index];
    return listing.system == MidiSystem::Alsa ? openAlsaMidiOutput(port)
                                              : openJackMidiDestination(port);
}

// The listing, with the last port opened: the one the window opens, as it plays to the last
// port listed. `problem` learns whether the output asked for is listed before the open.
Listing listAndOpenLast(const SystemMidiSettings& settings, std::promise<std::string> problem) {
    Listing listing = listForUse(settings);
    problem.set_value(listing.problem);
    if (!listing.ports.empty())
        listing.lastOpen = openPort(listing, listing.ports.size() - 1, settings.warn);
    return listing;
}

class SystemMidi final : public SystemMidiOut {
public:
    explicit SystemMidi(SystemMidiSettings settings) : settings_(std::move(settings)) {
        // Asking the MIDI systems and opening a port take tens of milliseconds (a JACK
        // client opens, activates and connects); done ahead, they overlap the toolkit's
        // start-up. The first listing asked for is this one, and an open of its last port
        // takes the port opened ahead.
        if (settings_.listAhead) {
            std::promise<std::string> problem;
            aheadProblem_ = problem.get_future();
            ahead_ = std::async(std::launch::async, listAndOpenLast, settings_, std::move(problem));
        }
    }

    std::int16_t midiOutGetNumDevs() override {
        list();
        return static_cast<std::int16_t>(
            std::min<std::size_t>(listing_.ports.size(), std::numeric_limits<std::int16_t>::max()));
    }

    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId, std::uint32_t,
                              std::uint32_t, std::uint32_t) override {
        if (!handle || output_)
            return kMidiError;
        if (!listed_)
            list();
        if (deviceId < 0 || static_cast<std::size_t>(deviceId) >= listing_.ports.size())
            return kMidiError;
        const auto index = static_cast<std::size_t>(deviceId);
        if (index + 1 == listing_.ports.size() && listing_.lastOpen) {
            output_ = std::move(listing_.lastOpen);
        } else {
            listing_.lastOpen.reset(); // first, so that the new client may take the name
            output_ = openPort(listing_, index, settings_.warn);
        }
        if (!output_) {
            // The window's box follows: this line says which output and what to do.
            if (settings_.warn)
                settings_.warn(kNoSound + std::string("the MIDI output ") + listing_.ports[index] +
                               ", listed a moment ago, does not open (it went away?); start it "
                               "again, then VELMOR");
            return kMidiError;
        }
        builtin_ =
            isBuiltin(listing_, index) ? static_cast<BuiltinSynthOutput*>(output_.get()) : nullptr;
        openAddress_ = entriesOf(listing_, false)[index].address;
        if (builtin_ && startAllowed_)
            builtin_->startLoading();
        // Each open gets a handle of its own, so that a stale handle never reaches a port.
        handle_ = nextHandle_++;
        if (nextHandle_ == 0)
            nextHandle_ = 1;
        *handle = handle_;
        return 0;
    }

    std::uint32_t send(MidiHandle handle, const MidiMessage& message) override {
        if (!isOpen(handle))
            return kMidiError;
        if (message.size == 0 || message.size > 3)
            return kMidiError;
        output_->send(message);
        return 0;
    }

    std::uint32_t midiOutReset(MidiHandle handle) override {
        if (!isOpen(handle))
            return kMidiError;
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            const auto status = static_cast<std::uint8_t>(kControlChange | channel);
            for (const std::uint8_t controller : kResetControllers) {
                output_->send(midiMessage(status, controller, 0));
            }
        }
        output_->flush();
        return 0;
    }

    std::uint32_t midiOutClose(MidiHandle handle) override {
        if (!isOpen(handle))
            return kMidiError;
        // A message sent just before the close still reaches the peer.
        output_->flush();
        builtin_ = nullptr;
        output_.reset();
        openAddress_.clear();
        handle_ = 0;
        return 0;
    }

    void startSynth() override {
        startAllowed_ = true;
        if (builtin_)
            builtin_->startLoading();
    }

    std::optional<std::string> outputProblem() override {
        std::string problem;
        if (aheadProblem_.valid()) {
            // Known once the list is; the port goes on opening meanwhile.
            problem = aheadProblem_.get();
        } else {
            if (!listed_) {
                take();
                untold_ = true;
            }
            problem = listing_.problem;
        }
        if (problem.empty())
            return std::nullopt;
        return problem;
    }

    std::string openAddress() const override { return openAddress_; }

private:
    bool isOpen(MidiHandle handle) const { return output_ && handle != 0 && handle == handle_; }

    // The first system that opens and lists at least one port supplies the device list.
    void list() {
        const bool first = !listed_ || untold_;
        if (untold_)
            untold_ = false; // the listing outputProblem() took is this one
        else
            take();
        if (first && !listing_.hung.empty() && settings_.warn)
            settings_.warn(listing_.hung);
        if (first && !listing_.warning.empty() && settings_.warn)
            settings_.warn(listing_.warning);
    }

    // The listing made ahead, the first time, else a new one.
    void take() {
        listed_ = true;
        listing_ = ahead_.valid() ? ahead_.get() : listForUse(settings_);
    }

    const SystemMidiSettings settings_;
    std::future<Listing> ahead_;
    std::future<std::string> aheadProblem_; // the listing's problem, before its open
    bool listed_ = false;
    bool untold_ = false; // listing_ was taken by outputProblem(), its warning not yet told
    Listing listing_;
    std::unique_ptr<MidiBackend> output_;
    BuiltinSynthOutput* builtin_ = nullptr; // output_, when it is the built-in synthesizer
    std::string openAddress_;
    bool startAllowed_ = false;
    MidiHandle handle_ = 0;
    MidiHandle nextHandle_ = 1;
};

} // namespace

bool isMidiThrough(const std::string& port) {
    return port.rfind("Midi Through", 0) == 0;
}

bool listsSynthesizer(const std::vector<std::string>& ports) {
    return std::any_of(ports.begin(), ports.end(),
                       [](const std::string& port) { return !isMidiThrough(port); });
}

std::unique_ptr<SystemMidiOut> makeMidiOut(SystemMidiSettings settings) {
    return std::make_unique<SystemMidi>(std::move(settings));
}

std::unique_ptr<SystemMidiOut> makeMidiOut(std::vector<MidiSystem> systems) {
    SystemMidiSettings settings;
    settings.systems = std::move(systems);
    return makeMidiOut(std::move(settings));
}

std::unique_ptr<SystemMidiOut> makeSystemMidiOut(SystemMidiSettings settings) {
    settings.listAhead = true;
    return makeMidiOut(std::move(settings));
}

OutputList listOutputs(const SystemMidiSettings& settings) {
    OutputList list;
    const Listing listing = listFirst(settings);
    list.entries = entriesOf(listing, true);
    list.problem = listing.problem;
    if (list.problem.empty() && settings.output) {
        const OutputMatch match = findOutput(list.entries, *settings.output);
        list.played = match.index;
        list.problem = match.problem;
    } else if (list.problem.empty() && !list.entries.empty()) {
        list.played = list.entries.size() - 1;
    }
    if (!list.problem.empty())
        return list;
    const bool builtin = list.played && isBuiltin(listing, *list.played);
    if (!listing.hung.empty())
        list.notes.push_back(listing.hung);
    if (!listing.warning.empty() && (builtin || !settings.output))
        list.notes.push_back(listing.warning);
    // The rule's own pick, a port that may only pass the notes on: the way out is named.
    if (!list.played || builtin || settings.output)
        return list;
    const OutputEntry& played = list.entries[*list.played];
    if (isMidiThrough(played.name) || isKnownSynthesizer(played.name))
        return list;
    std::string note = "velmor: " + played.name +
                       " may make no sound (a MIDI keyboard or interface, for one, passes the "
                       "notes on and plays none itself); ";
    std::string warning;
    const BuiltinSynthSettings synth = builtinSettings(settings, warning);
    if (const auto trouble = builtinSynthTrouble(synth, listing.jackAnswered))
        note += "the built-in synthesizer cannot play here: " + trouble->why + "; " + trouble->fix;
    else
        note += "to hear the built-in synthesizer instead, run velmor --output builtin";
    list.notes.push_back(note);
    return list;
}

} // namespace velmor
