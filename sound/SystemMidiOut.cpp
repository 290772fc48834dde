// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/SystemMidiOut.h"

#include "sound/MidiBackend.h"
#include "sound/builtin/Soundfont.h"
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

// Bytes in a short message with this status byte; 0 for one that is no complete message on
// its own (a data byte, or the start or end of a system exclusive dump).
std::size_t shortMessageSize(std::uint8_t status) {
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure: 2
    if (status == 0xF2)
        return 3;
    if (status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kSustainPedal = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

// The list of outputs: the ports of the first system that opens and lists at least one, and
// the built-in synthesizer after them when they hold no synthesizer and it can sound.
struct Listing {
    MidiSystem system = MidiSystem::Jack; // of the ports, but for a built-in last entry
    std::vector<std::string> ports;
    bool builtinLast = false;
    BuiltinSynthSettings builtin;
    // A line for the user, told when the list is taken.
    std::string warning;
    // The last port, already open; only in a listing made ahead.
    std::unique_ptr<MidiBackend> lastOpen;
};

bool asks(const std::vector<MidiSystem>& systems, MidiSystem system) {
    return std::find(systems.begin(), systems.end(), system) != systems.end();
}

Listing listFirst(const std::vector<MidiSystem>& systems,
                  const std::optional<std::string>& soundfont, const std::string& synthModule) {
    Listing listing;
    bool jackAnswered = false;
    for (const MidiSystem system : systems) {
        if (system == MidiSystem::Builtin)
            continue;
        PortList ports =
            system == MidiSystem::Alsa ? listAlsaMidiOutputs() : listJackMidiDestinations();
        jackAnswered = jackAnswered || (system == MidiSystem::Jack && ports);
        if (ports && !ports->empty()) {
            listing.system = system;
            listing.ports = std::move(*ports);
            break;
        }
    }
    if (!asks(systems, MidiSystem::Builtin) || listsSynthesizer(listing.ports))
        return listing;

    const SoundfontChoice choice = chooseSoundfont(soundfont);
    listing.warning = choice.warning;
    listing.builtin.soundfont = choice.path.value_or("");
    listing.builtin.modulePath = synthModule.empty() ? findSynthModule() : synthModule;
    if (const auto problem = builtinSynthProblem(listing.builtin, jackAnswered)) {
        // With nothing listed at all the window's own warning says it; otherwise this line.
        if (!listing.ports.empty())
            listing.warning = "VELMOR will have no sound: " + *problem;
        return listing;
    }
    listing.builtinLast = true;
    listing.ports.emplace_back(kBuiltinSynthName);
    return listing;
}

std::unique_ptr<MidiBackend> openPort(const Listing& listing, std::size_t index,
                                      const WarningSink& warn) {
    if (listing.builtinLast && index + 1 == listing.ports.size())
        return openBuiltinSynth(listing.builtin, warn);
    const std::string& port = listing.ports[index];
    return listing.system == MidiSystem::Alsa ? openAlsaMidiOutput(port)
                                              : openJackMidiDestination(port);
}

// The listing, with the last port opened: the one the window opens, as it plays to the last
// port listed.
Listing listAndOpenLast(const std::vector<MidiSystem>& systems,
                        const std::optional<std::string>& soundfont, const std::string& synthModule,
                        const WarningSink& warn) {
    Listing listing = listFirst(systems, soundfont, synthModule);
    if (!listing.ports.empty())
        listing.lastOpen = openPort(listing, listing.ports.size() - 1, warn);
    return listing;
}

class SystemMidi final : public SystemMidiOut {
public:
    explicit SystemMidi(SystemMidiSettings settings) : settings_(std::move(settings)) {
        // Asking the MIDI systems and opening a port take tens of milliseconds (a JACK
        // client opens, activates and connects); done ahead, they overlap the toolkit's
        // start-up. The first listing asked for is this one, and an open of its last port
        // takes the port opened ahead.
        if (settings_.listAhead)
            ahead_ = std::async(std::launch::async, listAndOpenLast, settings_.systems,
                                settings_.soundfont, settings_.synthModule, settings_.warn);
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
        if (!output_)
            return kMidiError;
        builtin_ = listing_.builtinLast && index + 1 == listing_.ports.size()
                       ? static_cast<BuiltinSynthOutput*>(output_.get())
                       : nullptr;
        if (builtin_ && startAllowed_)
            builtin_->startLoading();
        // Each open gets a handle of its own, so that a stale handle never reaches a port.
        handle_ = nextHandle_++;
        if (nextHandle_ == 0)
            nextHandle_ = 1;
        *handle = handle_;
        return 0;
    }

    std::uint32_t midiOutShortMsg(MidiHandle handle, std::uint32_t message) override {
        if (!isOpen(handle))
            return kMidiError;
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message & 0xFF),
                                       static_cast<std::uint8_t>((message >> 8) & 0xFF),
                                       static_cast<std::uint8_t>((message >> 16) & 0xFF)};
        const std::size_t size = shortMessageSize(bytes[0]);
        if (size == 0)
            return kMidiError;
        output_->send(bytes, size);
        return 0;
    }

    std::uint32_t midiOutReset(MidiHandle handle) override {
        if (!isOpen(handle))
            return kMidiError;
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            const auto status = static_cast<std::uint8_t>(kControlChange | channel);
            for (const std::uint8_t controller : {kSustainPedal, kAllSoundOff, kAllNotesOff}) {
                const std::uint8_t bytes[3] = {status, controller, 0};
                output_->send(bytes, sizeof bytes);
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
        handle_ = 0;
        return 0;
    }

    void startSynth() override {
        startAllowed_ = true;
        if (builtin_)
            builtin_->startLoading();
    }

private:
    bool isOpen(MidiHandle handle) const { return output_ && handle != 0 && handle == handle_; }

    // The first system that opens and lists at least one port supplies the device list.
    void list() {
        const bool first = !listed_;
        listed_ = true;
        listing_ = ahead_.valid()
                       ? ahead_.get()
                       : listFirst(settings_.systems, settings_.soundfont, settings_.synthModule);
        if (first && !listing_.warning.empty() && settings_.warn)
            settings_.warn(listing_.warning);
    }

    const SystemMidiSettings settings_;
    std::future<Listing> ahead_;
    bool listed_ = false;
    Listing listing_;
    std::unique_ptr<MidiBackend> output_;
    BuiltinSynthOutput* builtin_ = nullptr; // output_, when it is the built-in synthesizer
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

} // namespace velmor
