// The key ports on X11: panel hotkeys as passive key grabs on the root
// window (made on the main thread, on an XCB connection of their own whose
// presses the hotkey worker reads directly), the pollers' pointer, front
// window, XTest key injection and wait for pointer activity (XInput 2 raw
// events) on an Xlib connection of their own thread, and other programs'
// widgets through AT-SPI.
//
// Threads: make_x11_hotkeys() and the grabs run on the main thread; the
// hotkey worker takes the presses; wake() from anywhere. An input session
// opens its own display connection on the thread that asks for it and is
// used there only (its wake() from any thread). The accessibility session
// belongs to the thread that opened it (it uses a GLib main context of that
// thread).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/accessibility.h"
#include "platform/keys.h"

namespace tavix::platform::gtk {

// The X keysym of a virtual-key code of the chord vocabulary (modifiers,
// letters, digits, F1–F11 and the named keys); 0 for any other code.
unsigned long keysym_for_vk(std::uint32_t vk);

std::unique_ptr<HotkeyGrabs> make_x11_hotkeys();
std::unique_ptr<InputDevice> make_x11_input();
std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace tavix::platform::gtk
