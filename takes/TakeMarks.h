// SPDX-FileCopyrightText: 2027 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string_view>

namespace velmor {

// What the accompaniment tells the take besides its notes, at the step that plays them.
class TakeMarks {
public:
    virtual ~TakeMarks() = default;
    // The chord the accompaniment plays from this step on ("Dm", "C#7").
    virtual void chord(std::string_view name) = 0;
    // The step length from this step on, in milliseconds.
    virtual void stepLength(int milliseconds) = 0;
};

} // namespace velmor
