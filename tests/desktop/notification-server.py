#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The VELMOR developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A desktop's notification service, as much of one as notify-send needs: owns
org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS), answers its
calls and prints "ready" once the name is its own. A desktop always runs one; without it
notify-send asks for the server's name, gets no answer and sends nothing."""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
      <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u"/></method>
  </interface>
</node>
"""
serial = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global serial
    if method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "velmor", "1", "1.2")))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "Notify":
        serial += 1
        invocation.return_value(GLib.Variant("(u)", (serial,)))
    else:
        invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("cannot own " + name, file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
