// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// The computer-keyboard map: the offset a typed character plays, matched exactly
// (case-sensitive), or nothing for a character outside the map.
std::optional<std::int16_t> keyMapOffset(char32_t character);

} // namespace velmor
