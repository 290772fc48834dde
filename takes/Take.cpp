// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "takes/Take.h"

#include <algorithm>

namespace velmor {

TakeEvent TakeEvent::midi(std::int64_t micros, const MidiMessage& message) {
    TakeEvent event;
    event.micros = micros;
    event.kind = Kind::Midi;
    event.size = std::min<std::uint8_t>(message.size, 3);
    const std::uint8_t bytes[] = {message.status, message.data1, message.data2};
    std::copy_n(bytes, event.size, event.data.begin());
    return event;
}

TakeEvent TakeEvent::marker(std::int64_t micros, std::string_view text) {
    TakeEvent event;
    event.micros = micros;
    event.kind = Kind::Marker;
    event.size = static_cast<std::uint8_t>(std::min(text.size(), kDataSize));
    std::copy_n(text.begin(), event.size, event.data.begin());
    return event;
}

TakeEvent TakeEvent::stepLength(std::int64_t micros, int milliseconds) {
    TakeEvent event;
    event.micros = micros;
    event.kind = Kind::StepLength;
    event.size = 2;
    event.data[0] = static_cast<std::uint8_t>(milliseconds & 0xFF);
    event.data[1] = static_cast<std::uint8_t>((milliseconds >> 8) & 0x7F);
    return event;
}

bool Take::hasNote() const {
    return std::any_of(events.begin(), events.end(),
                       [](const TakeEvent& event) { return event.isNote(); });
}

} // namespace velmor
