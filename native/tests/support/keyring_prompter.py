"""A stand-in for the desktop's keyring prompt (GCR's system prompter, which
gnome-keyring asks to show "Choose password for new keyring" or "Unlock
keyring"), on the session bus of the test that starts it.

    keyring_prompter.py never    takes each prompt and never answers it, as a
                                 prompt that no one sees (no display, another seat)
    keyring_prompter.py refuse   answers each prompt with Cancel, as a person who says no

It prints "ready" once it owns the prompter's bus name, "begin" each time
gnome-keyring opens a prompt, and "prompt MESSAGE" for what a prompt taken
up (refuse) asks."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.gnome.keyring.SystemPrompter"
PATH = "/org/gnome/keyring/Prompter"
PROMPTER = "org.gnome.keyring.internal.Prompter"
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"


def say(line):
    print(line, flush=True)


class Prompter(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode

    def answer(self, sender, callback, reply):
        # The answer is a call back to gnome-keyring, made once the method that asked has returned.
        def call():
            self.bus.get_object(sender, callback).PromptReady(
                reply, dbus.Dictionary({}, signature="sv"), "", dbus_interface=CALLBACK,
                reply_handler=lambda: None, error_handler=lambda e: say("error " + str(e)))
            return False
        GLib.idle_add(call)

    @dbus.service.method(PROMPTER, in_signature="o", sender_keyword="sender")
    def BeginPrompting(self, callback, sender=None):
        say("begin")
        if self.mode == "refuse":
            self.answer(sender, callback, "")  # ready: gnome-keyring sends what to ask next

    @dbus.service.method(PROMPTER, in_signature="osa{sv}s", sender_keyword="sender")
    def PerformPrompt(self, callback, kind, properties, exchange, sender=None):
        say("prompt " + str(properties.get("message", kind)))
        self.answer(sender, callback, "no")

    @dbus.service.method(PROMPTER, in_signature="o")
    def StopPrompting(self, callback):
        pass


def main():
    mode = sys.argv[1]
    assert mode in ("never", "refuse"), mode
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    prompter = Prompter(bus, mode)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    say("ready")
    GLib.MainLoop().run()
    del prompter, name


if __name__ == "__main__":
    main()
