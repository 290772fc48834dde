// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/midi/AlsaMidiBackend.h"

#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <iostream>
#include <streambuf>

namespace velmor {

namespace {

constexpr const char* kClientName = "VELMOR";

void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a missing sequencer device on stderr before returning the error.
void silenceAlsa() {
    static const bool silenced = [] {
        snd_lib_error_set_handler(silentAlsaError);
        return true;
    }();
    (void)silenced;
}

void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// RtMidi writes an error to std::cerr before it throws it, until an error callback is set;
// our callers only need the result.
class QuietCerr {
public:
    QuietCerr() : saved_(std::cerr.rdbuf(&sink_)) {}
    ~QuietCerr() { std::cerr.rdbuf(saved_); }
    QuietCerr(const QuietCerr&) = delete;
    QuietCerr& operator=(const QuietCerr&) = delete;

private:
    struct Sink : std::streambuf {
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    Sink sink_;
    std::streambuf* saved_;
};

// Asks ALSA directly first, so that RtMidi is only tried on a machine with a sequencer.
bool sequencerOpens() {
    silenceAlsa();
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
        QuietCerr quiet;
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        out->setErrorCallback(ignoreRtMidiError, nullptr);
        return out;
    } catch (...) {
        return nullptr;
    }
}

std::vector<std::string> portNames(RtMidiOut& out) {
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

    void send(const std::uint8_t* bytes, std::size_t size) override {
        try {
            out_->sendMessage(bytes, size);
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
    const std::vector<std::string> names = portNames(*out);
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
