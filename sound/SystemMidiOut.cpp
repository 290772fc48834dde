#include "sound/SystemMidiOut.h"

#include "sound/AlsaMidiBackend.h"
#include "sound/JackMidiBackend.h"
#include "sound/MidiBackend.h"

#include <algorithm>
#include <cstddef>
#include <future>
#include <limits>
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

// The ports of the first system that opens and lists at least one; no ports when none does.
struct Listing {
    MidiSystem system = MidiSystem::Jack;
    std::vector<std::string> ports;
    // The last port, already open; only in a listing made ahead.
    std::unique_ptr<MidiBackend> lastOpen;
};

Listing listFirst(const std::vector<MidiSystem>& systems) {
    for (const MidiSystem system : systems) {
        PortList ports =
            system == MidiSystem::Alsa ? listAlsaMidiOutputs() : listJackMidiDestinations();
        if (ports && !ports->empty())
            return {system, std::move(*ports), nullptr};
    }
    return {};
}

std::unique_ptr<MidiBackend> openPort(MidiSystem system, const std::string& port) {
    return system == MidiSystem::Alsa ? openAlsaMidiOutput(port) : openJackMidiDestination(port);
}

// The listing, with the last port opened: the one the window opens, as it plays to the last
// port listed.
Listing listAndOpenLast(const std::vector<MidiSystem>& systems) {
    Listing listing = listFirst(systems);
    if (!listing.ports.empty())
        listing.lastOpen = openPort(listing.system, listing.ports.back());
    return listing;
}

class SystemMidiOut final : public MidiOut {
public:
    SystemMidiOut(std::vector<MidiSystem> systems, bool listAhead) : systems_(std::move(systems)) {
        // Asking the MIDI systems and opening a port take tens of milliseconds (a JACK
        // client opens, activates and connects); done ahead, they overlap the toolkit's
        // start-up. The first listing asked for is this one, and an open of its last port
        // takes the port opened ahead.
        if (listAhead)
            ahead_ = std::async(std::launch::async, listAndOpenLast, systems_);
    }

    std::int16_t midiOutGetNumDevs() override {
        list();
        return static_cast<std::int16_t>(
            std::min<std::size_t>(ports_.size(), std::numeric_limits<std::int16_t>::max()));
    }

    std::uint32_t midiOutOpen(MidiHandle* handle, std::int32_t deviceId, std::uint32_t,
                              std::uint32_t, std::uint32_t) override {
        if (!handle || output_)
            return kMidiError;
        if (!listed_)
            list();
        if (deviceId < 0 || static_cast<std::size_t>(deviceId) >= ports_.size())
            return kMidiError;
        const auto index = static_cast<std::size_t>(deviceId);
        if (index + 1 == ports_.size() && openedAhead_) {
            output_ = std::move(openedAhead_);
        } else {
            openedAhead_.reset(); // first, so that the new client may take the name
            output_ = openPort(system_, ports_[index]);
        }
        if (!output_)
            return kMidiError;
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
        output_.reset();
        handle_ = 0;
        return 0;
    }

private:
    bool isOpen(MidiHandle handle) const { return output_ && handle != 0 && handle == handle_; }

    // The first system that opens and lists at least one port supplies the device list.
    void list() {
        listed_ = true;
        Listing listing = ahead_.valid() ? ahead_.get() : listFirst(systems_);
        system_ = listing.system;
        ports_ = std::move(listing.ports);
        openedAhead_ = std::move(listing.lastOpen);
    }

    const std::vector<MidiSystem> systems_;
    std::future<Listing> ahead_;
    bool listed_ = false;
    MidiSystem system_ = MidiSystem::Jack; // meaningful only while ports_ is not empty
    std::vector<std::string> ports_;
    std::unique_ptr<MidiBackend> openedAhead_; // the last of ports_, until an open takes it
    std::unique_ptr<MidiBackend> output_;
    MidiHandle handle_ = 0;
    MidiHandle nextHandle_ = 1;
};

} // namespace

std::unique_ptr<MidiOut> makeMidiOut(std::vector<MidiSystem> systems) {
    return std::make_unique<SystemMidiOut>(std::move(systems), false);
}

std::unique_ptr<MidiOut> makeSystemMidiOut() {
    return std::make_unique<SystemMidiOut>(std::vector{MidiSystem::Alsa, MidiSystem::Jack}, true);
}

} // namespace velmor
