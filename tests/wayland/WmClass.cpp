// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/wayland/WmClass.h"

#include "tests/support/XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor::test {

std::optional<WmClass> wmClass(const std::string& display, unsigned long window) {
    const detail::XDisplay x(display);
    if (!x.valid())
        return std::nullopt;
    XClassHint hint{};
    Status found = 0;
    if (!x.checked([&] { found = XGetClassHint(x.get(), window, &hint); }) || found == 0)
        return std::nullopt;
    WmClass result{hint.res_name != nullptr ? hint.res_name : "",
                   hint.res_class != nullptr ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

} // namespace velmor::test
