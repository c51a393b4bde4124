"""The program speaks the desktop's language: Chinese on a Chinese desktop, English on
any other."""

import os

import pytest

import rig
from accessibility import ENV as ACCESSIBLE_ENV, Accessibility
from rig import write_settings
from test_mpris import Bus

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")


class LocalePlayer(rig.Player):
    """The program with the given locale variables, and no others."""

    def __init__(self, desktop, binary, variables):
        super().__init__(desktop, binary)
        self.variables = variables

    def start(self):
        env = {k: v for k, v in self.desktop.env.items()
               if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
        env.update(self.variables)
        self.proc = rig.Proc("tunewisp", [self.binary], env, self.desktop.workdir)
        self.desktop.procs.append(self.proc)
        return self


CASES = [
    ({"LANG": "zh_CN.UTF-8"}, "关于"),
    ({"LANG": "zh_TW.UTF-8"}, "关于"),
    ({"LANG": "en_US.UTF-8"}, "About"),
    ({"LANG": "de_DE.UTF-8"}, "About"),
    ({"LANG": "C.UTF-8"}, "About"),
    # LANGUAGE comes first for messages, then LC_ALL before LANG.
    ({"LANG": "en_US.UTF-8", "LANGUAGE": "zh_CN:en"}, "关于"),
    ({"LANG": "zh_CN.UTF-8", "LC_ALL": "en_GB.UTF-8"}, "About"),
]


@pytest.mark.parametrize("variables,about", CASES,
                         ids=[" ".join(f"{k}={v}" for k, v in c[0].items()) for c in CASES])
def test_the_about_box_speaks_the_desktops_language(desktop, catalogues, request,
                                                    variables, about):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    app = rig.Session(desktop, service, catalogue,
                      LocalePlayer(desktop, BINARY, variables).start())
    request.node.e2e_session = app
    app.window()
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("a")  # the same access key in every language
    box = rig.wait_until(
        lambda: [w for w in app.player.top_level_windows() if w != app.window()], 5,
        what="the About box")[0]
    assert f'"{about}"' in app.desktop.prop(box, "_NET_WM_NAME")
    app.desktop.key("Return")
    rig.wait_until(lambda: app.player.top_level_windows() == [app.window()], 5,
                   what="the About box to close")


def test_qts_own_buttons_speak_chinese_with_the_program(desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    bus = Bus(desktop)
    accessible = Accessibility(desktop, bus)
    # A source the program cannot use: the sources window opens by itself.
    write_settings(desktop, "[General]\nsource=ftp://nas\n")
    LocalePlayer(desktop, BINARY, dict(ACCESSIBLE_ENV, LANG="zh_CN.UTF-8",
                                       DBUS_SESSION_BUS_ADDRESS=bus.address)).start()
    texts = accessible.wait_for(lambda t: ("radio button", "Subsonic 服务器(S)") in t, 30,
                                what="the sources window in Chinese")
    buttons = {name for role, name in texts if role == "push button"}
    assert {"确定", "取消"} <= buttons, buttons
