// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keys/KeyMap.h"

#include <array>
#include <utility>

namespace velmor {
namespace {

// The number row gives the white keys from middle C; the two letter rows follow a
// JIS home row ("a" .. "]") with the black keys in the row above.
constexpr std::array<std::pair<char32_t, std::int16_t>, 32> kKeyMap{{
    {U'1', 0},  {U'2', 2},  {U'3', 4},  {U'4', 5},  {U'5', 7},  {U'6', 9},  {U'7', 11},  {U'8', 12},
    {U'9', 14}, {U'0', 16}, {U'a', -5}, {U'w', -4}, {U's', -3}, {U'e', -2}, {U'd', -1},  {U'f', 0},
    {U't', 1},  {U'g', 2},  {U'y', 3},  {U'h', 4},  {U'j', 5},  {U'i', 6},  {U'k', 7},   {U'o', 8},
    {U'l', 9},  {U'p', 10}, {U';', 11}, {U':', 12}, {U'[', 13}, {U']', 14}, {U'\\', 15}, {U'/', 16},
}};

} // namespace

std::optional<std::int16_t> keyMapOffset(char32_t character) {
    for (const auto& [mapped, offset] : kKeyMap)
        if (mapped == character)
            return offset;
    return std::nullopt;
}

} // namespace velmor
