#!/usr/bin/python3
"""The baseline of the volume-change row: a bare playbin with a `volume` element in its
audio-filter slot plays FILE; once it has played for a while it is turned down to 0.4, back
up and paused, as rig.step_volume() does to the program, and the times each was set are
printed as one line of JSON.

    bare_volume.py FILE
"""

import json
import os
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import rig  # noqa: E402

SETTLE = 3.0  # seconds played before the first step: the pipeline's queues are full


def main():
    Gst.init(None)
    playbin = Gst.ElementFactory.make("playbin")
    volume = Gst.ElementFactory.make("volume")
    playbin.set_property("audio-filter", volume)
    playbin.set_property("uri", Gst.filename_to_uri(os.path.abspath(sys.argv[1])))
    if playbin.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        sys.exit("the playbin would not play")
    loop = GLib.MainLoop()
    result = {}

    def steps():
        time.sleep(SETTLE)
        result.update(rig.step_volume(lambda v: volume.set_property("volume", v),
                                      lambda: playbin.set_state(Gst.State.PAUSED), 0.4))
        GLib.idle_add(loop.quit)
    threading.Thread(target=steps, daemon=True).start()
    loop.run()
    print(json.dumps(result), flush=True)
    time.sleep(1.0)  # the pause is recorded before the sink goes
    playbin.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
