// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sound/MidiSources.h"

#include <array>

namespace velmor {

namespace {

constexpr std::string_view kClientName = "VELMOR";

// Clients whose ports are never a keyboard, by the start of their name: the loopback, and
// PipeWire's bridge of the sequencer (its keyboards reach VELMOR from their own clients).
constexpr std::array<std::string_view, 2> kNotKeyboards = {"Midi Through", "PipeWire-"};

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// VELMOR's clients: "VELMOR", and on JACK "VELMOR-keyboard", "VELMOR-01" and so on.
bool isVelmor(std::string_view client) {
    return client == kClientName ||
           (startsWith(client, kClientName) && client.size() > kClientName.size() &&
            client[kClientName.size()] == '-');
}

} // namespace

bool isKeyboardSource(const SourcePort& port) {
    if (port.system || port.self || !port.offers || isVelmor(port.client))
        return false;
    for (const std::string_view prefix : kNotKeyboards)
        if (startsWith(port.client, prefix))
            return false;
    // JACK's bridges of the sequencer name the loopback in the port ("a2j:Midi Through [14]").
    return port.name.find("Midi Through") == std::string::npos;
}

bool isOutputPort(std::string_view device, std::string_view output) {
    if (output.empty() || device.empty())
        return false;
    if (device == output)
        return true;
    constexpr std::string_view kCapture = "capture";
    constexpr std::string_view kPlayback = "playback";
    const auto at = device.rfind(kCapture);
    if (at == std::string_view::npos)
        return false;
    std::string twin(device.substr(0, at));
    twin += kPlayback;
    twin += device.substr(at + kCapture.size());
    return twin == output;
}

std::string pluggedInLine(const SourcePort& port) {
    std::string line = "VELMOR plays from the MIDI keyboard " + port.name;
    if (!port.address.empty() && port.address != port.name)
        line += " (" + port.address + ")";
    return line;
}

std::string lostLine(const std::vector<std::string>& names, std::string_view why) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return "VELMOR lost MIDI events from " + joined + " (" + std::string(why) +
           "); its notes are ended";
}

bool LossBursts::lost(std::chrono::steady_clock::time_point when) {
    const bool starts = !any_ || when - last_ >= kCalm;
    any_ = true;
    last_ = when;
    return starts;
}

void SourceBook::connected(SourceId id, int client, std::string name) {
    sources_[id] = {client, std::move(name)};
}

void SourceBook::heard(SourceId id, int client) {
    sources_.try_emplace(id, Known{client, {}});
}

bool SourceBook::linkCut(SourceId id, bool toOurInput) {
    return toOurInput && sources_.erase(id) != 0;
}

bool SourceBook::portGone(SourceId id) {
    return sources_.erase(id) != 0;
}

std::vector<SourceId> SourceBook::clientGone(int client) {
    std::vector<SourceId> gone;
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (it->second.client != client) {
            ++it;
            continue;
        }
        gone.push_back(it->first);
        it = sources_.erase(it);
    }
    return gone;
}

std::vector<SourceId> SourceBook::all() const {
    std::vector<SourceId> ids;
    ids.reserve(sources_.size());
    for (const auto& [id, known] : sources_)
        ids.push_back(id);
    return ids;
}

std::string SourceBook::nameOf(SourceId id, const std::string& fallback) const {
    const auto found = sources_.find(id);
    return found == sources_.end() || found->second.name.empty() ? fallback : found->second.name;
}

} // namespace velmor
