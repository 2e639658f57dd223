"""A mains-powered machine's org.freedesktop.PowerManagement on a private session bus.

Baloo stops its content indexer until this service says the machine is not saving power;
on a desktop the power manager answers, on the benchmark machine nothing does. Runs until
its standard input is closed. Prints "ready" once the name is owned."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.PowerManagement">
<method name="GetPowerSaveStatus"><arg type="b" direction="out"/></method>
<method name="GetOnBattery"><arg type="b" direction="out"/></method>
<signal name="PowerSaveStatusChanged"><arg type="b"/></signal>
</interface></node>"""


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(b)", (False,)))

    def bus_acquired(connection, name):
        connection.register_object("/org/freedesktop/PowerManagement", info, call, None, None)

    def name_acquired(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.PowerManagement",
                     Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired,
                     lambda *_: loop.quit())
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
