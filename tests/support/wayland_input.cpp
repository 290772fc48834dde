// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A keyboard and a pointer for a Wayland compositor whose seat has no input devices: one
// virtual keyboard (US layout) and one virtual pointer that live as long as this program, so
// that the program under test sees them from its start, as it would a physical keyboard.
//
//     velmor_wayland_input <command file>
//
// Reads commands, one a line, from the file (a FIFO the test writes to), and after each one
// that the compositor has received prints "done <n>" (n counts from 1) to stdout:
//     type <text>              presses and releases the key of each character, with Shift
//                              where the layout needs it
//     key <keysym name>        presses and releases one key, e.g. "key Return"
//     click <x> <y> <w> <h>    moves the pointer to (x, y) of a w x h layout (the compositor's
//                              output layout in logical pixels), presses and releases the
//                              left button
// "ready" comes first, once both devices exist; "error <why>" then an exit status of 1 on
// failure.
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// evdev codes (linux/input-event-codes.h).
constexpr std::uint32_t kLeftShift = 42;
constexpr std::uint32_t kLeftButton = 0x110;
// xkb key codes are evdev codes plus 8.
constexpr std::uint32_t kEvdevOffset = 8;

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t /*version*/) {
    auto* g = static_cast<Globals*>(data);
    const std::string iface = interface;
    if (iface == wl_seat_interface.name && g->seat == nullptr)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (iface == zwp_virtual_keyboard_manager_v1_interface.name)
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (iface == zwlr_virtual_pointer_manager_v1_interface.name)
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

[[noreturn]] void fail(const std::string& why) {
    std::printf("error %s\n", why.c_str());
    std::fflush(stdout);
    std::exit(1);
}

// Milliseconds on the monotonic clock, as input devices stamp their events.
std::uint32_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Where a key symbol is on the keymap: its evdev code, and whether it needs Shift.
struct Place {
    std::uint32_t code;
    bool shift;
};

class Keyboard {
public:
    Keyboard(zwp_virtual_keyboard_v1* device) : device_(device) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        keymap_ = context_
                      ? xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                      : nullptr;
        if (keymap_ == nullptr)
            fail("no US keymap (xkb-data)");
        char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("velmor-keymap", MFD_CLOEXEC);
        if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size))
            fail("cannot write the keymap");
        std::free(text);
        zwp_virtual_keyboard_v1_keymap(device_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
        close(fd);
        shiftMask_ = 1u << xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    }

    std::optional<Place> find(xkb_keysym_t sym) const {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
             code <= xkb_keymap_max_keycode(keymap_); ++code)
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (syms[i] == sym)
                        return Place{code - kEvdevOffset, level == 1};
            }
        return std::nullopt;
    }

    void press(Place place) const {
        if (place.shift) {
            zwp_virtual_keyboard_v1_key(device_, now(), kLeftShift, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_modifiers(device_, shiftMask_, 0, 0, 0);
        }
        zwp_virtual_keyboard_v1_key(device_, now(), place.code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(device_, now(), place.code, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (place.shift) {
            zwp_virtual_keyboard_v1_key(device_, now(), kLeftShift, WL_KEYBOARD_KEY_STATE_RELEASED);
            zwp_virtual_keyboard_v1_modifiers(device_, 0, 0, 0, 0);
        }
    }

private:
    zwp_virtual_keyboard_v1* device_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::uint32_t shiftMask_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        fail("usage: velmor_wayland_input <command file>");
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        fail("cannot connect to the compositor");
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &g);
    wl_display_roundtrip(display);
    if (g.seat == nullptr)
        fail("the compositor has no seat");
    if (g.keyboards == nullptr)
        fail("the compositor offers no virtual keyboards (zwp_virtual_keyboard_manager_v1)");
    if (g.pointers == nullptr)
        fail("the compositor offers no virtual pointers (zwlr_virtual_pointer_manager_v1)");

    const Keyboard keyboard(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat));
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
    if (wl_display_roundtrip(display) < 0)
        fail("the compositor refused the devices");
    std::printf("ready\n");
    std::fflush(stdout);

    std::ifstream commands(argv[1]);
    std::string line;
    unsigned done = 0;
    while (std::getline(commands, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "type") {
            std::string text = line.size() > 5 ? line.substr(5) : std::string();
            for (const char c : text) {
                const auto place =
                    keyboard.find(xkb_utf32_to_keysym(static_cast<unsigned char>(c)));
                if (!place)
                    fail(std::string("no key for '") + c + "'");
                keyboard.press(*place);
            }
        } else if (verb == "key") {
            std::string name;
            in >> name;
            const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
            const auto place = sym == XKB_KEY_NoSymbol ? std::nullopt : keyboard.find(sym);
            if (!place)
                fail("no key " + name);
            keyboard.press(*place);
        } else if (verb == "click") {
            std::uint32_t x = 0, y = 0, width = 0, height = 0;
            if (!(in >> x >> y >> width >> height) || x >= width || y >= height)
                fail("bad click: " + line);
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, now(), kLeftButton,
                                           WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, now(), kLeftButton,
                                           WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else {
            fail("unknown command: " + line);
        }
        if (wl_display_roundtrip(display) < 0)
            fail("the compositor closed the connection");
        std::printf("done %u\n", ++done);
        std::fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
