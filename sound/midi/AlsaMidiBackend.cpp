// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/AlsaMidiBackend.h"

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

namespace velmor {

namespace {

constexpr const char* kClientName = "VELMOR";

// RtMidi 5 writes an error to std::cerr and throws it, until an error callback is set; with
// one, it neither prints nor throws, and a failure shows in the result (no port open, no
// name). Our callers only need the result.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// Asks ALSA directly first, so that RtMidi is only tried on a machine with a sequencer: the
// sequencer's open is the one error RtMidiOut's constructor meets, before a callback can be
// set.
bool sequencerOpens() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

std::unique_ptr<RtMidiOut> makeRtMidiOut() {
    if (!sequencerOpens())
        return nullptr;
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        out->setErrorCallback(ignoreRtMidiError, nullptr);
        return out;
    } catch (...) {
        return nullptr;
    }
}

// Every port RtMidi numbers, in its order: an open takes the number.
std::vector<std::string> allPortNames(RtMidiOut& out) {
    std::vector<std::string> names;
    try {
        const unsigned count = out.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(out.getPortName(i));
    } catch (...) {
        names.clear();
    }
    return names;
}

// The ports to play to: VELMOR's own MIDI input, of this copy or another, is none.
std::vector<std::string> portNames(RtMidiOut& out) {
    std::vector<std::string> names = allPortNames(out);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("VELMOR:in "); });
    return names;
}

class AlsaMidiOutput final : public MidiBackend {
public:
    explicit AlsaMidiOutput(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    ~AlsaMidiOutput() override {
        try {
            out_->closePort();
        } catch (...) {
        }
    }
    AlsaMidiOutput(const AlsaMidiOutput&) = delete;
    AlsaMidiOutput& operator=(const AlsaMidiOutput&) = delete;

    void send(const MidiMessage& message) override {
        if (message.size == 0 || message.size > 3)
            return;
        const auto bytes = message.bytes();
        try {
            out_->sendMessage(bytes.data(), message.size);
        } catch (...) {
        }
    }
    // RtMidi's ALSA output sends each event directly and drains the client's output
    // buffer with it, so nothing is left to wait for.
    void flush() override {}

private:
    std::unique_ptr<RtMidiOut> out_;
};

} // namespace

PortList listAlsaMidiOutputs() {
    auto out = makeRtMidiOut();
    if (!out)
        return std::nullopt;
    return portNames(*out);
}

std::unique_ptr<MidiBackend> openAlsaMidiOutput(const std::string& name) {
    auto out = makeRtMidiOut();
    if (!out)
        return nullptr;
    // The port is found again by name: numbers shift when a client comes or goes.
    const std::vector<std::string> names = allPortNames(*out);
    for (unsigned i = 0; i < names.size(); ++i) {
        if (names[i] != name)
            continue;
        try {
            out->openPort(i, kClientName);
            if (!out->isPortOpen())
                return nullptr;
        } catch (...) {
            return nullptr;
        }
        return std::make_unique<AlsaMidiOutput>(std::move(out));
    }
    return nullptr;
}

} // namespace velmor
