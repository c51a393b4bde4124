"""Tests of the test song service and its catalogue maker, over real loopback connections."""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

TOOLS = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable


def make_catalogue(out, *args):
    subprocess.run([PYTHON, os.path.join(TOOLS, "make_catalogue.py"), "--out", str(out), *args],
                   check=True)


@pytest.fixture(scope="module")
def catalogue(tmp_path_factory):
    out = tmp_path_factory.mktemp("catalogue")
    make_catalogue(out, "--seconds", "0.5", "--count", "3")
    return out


class Service:
    def __init__(self, catalogue, tmp):
        self.port_file = tmp / "port"
        self.log_file = tmp / "requests.jsonl"
        self.stderr = open(tmp / "stderr", "w+")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(TOOLS, "songservice.py"), "--catalogue", str(catalogue),
             "--port", "0", "--port-file", str(self.port_file), "--log", str(self.log_file)],
            stdout=self.stderr, stderr=self.stderr)
        deadline = time.monotonic() + 10
        while not self.port_file.exists():
            assert self.process.poll() is None, "the service ended at start"
            assert time.monotonic() < deadline, "the service wrote no port"
            time.sleep(0.02)
        self.port = int(self.port_file.read_text())

    def request(self, path, headers=None, timeout=5):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("GET", path, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def url_get(self, url, **kwargs):
        prefix = f"http://127.0.0.1:{self.port}"
        assert url.startswith(prefix), url
        return self.request(url[len(prefix):], **kwargs)

    def control(self, command):
        status, _, body = self.request("/_control/" + command)
        return status, json.loads(body)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=10)
        self.stderr.seek(0)
        return code, self.stderr.read()


@pytest.fixture(scope="module")
def service(catalogue, tmp_path_factory):
    running = Service(catalogue, tmp_path_factory.mktemp("service"))
    yield running
    if running.process.poll() is None:
        running.process.kill()
        running.process.wait()


@pytest.fixture(autouse=True)
def fresh(service):
    service.control("reset")


def lookup(service, query="sort=x&format=json"):
    status, headers, body = service.request("/random?" + query)
    assert status == 200
    return headers, body


def test_catalogue_is_reproducible_and_distinct(catalogue, tmp_path):
    make_catalogue(tmp_path, "--seconds", "0.5", "--count", "3")
    for folder, _, files in os.walk(catalogue):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as a, open(tmp_path / os.path.relpath(path, catalogue), "rb") as b:
                assert a.read() == b.read(), name
    songs = json.loads((catalogue / "catalogue.json").read_text(encoding="utf-8"))["songs"]
    assert len({s["frequency"] for s in songs}) == len({tuple(s["color"]) for s in songs}) == 3
    assert {os.path.splitext(s["media"])[1] for s in songs} == {".mp3", ".ogg"}
    assert {os.path.splitext(s["cover"])[1] for s in songs} == {".png", ".jpg"}


def test_lookup_reply_carries_the_markers(service):
    headers, body = lookup(service)
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    text = body.decode("utf-8")
    reply = json.loads(text)
    assert text == json.dumps(reply, ensure_ascii=False, separators=(",", ":"))  # compact
    assert ":1," in text
    song = reply["data"]
    assert list(song) == ["name", "url", "picurl", "artistsname"]
    assert text.endswith('"artistsname":"%s"}}' % song["artistsname"])
    for marker, value in (('"name":"', song["name"]), ('"url":"', song["url"]),
                          ('"picurl":"', song["picurl"])):
        assert marker + value + '","' in text
    status, media_headers, media = service.url_get(song["url"])
    assert status == 200 and media_headers["Content-Type"].startswith("audio/") and media
    status, cover_headers, _ = service.url_get(song["picurl"] + "?param=120y120")
    assert status == 200 and cover_headers["Content-Type"].startswith("image/")


def test_lookup_never_repeats_the_previous_song(service):
    names = [json.loads(lookup(service)[1])["data"]["name"] for _ in range(30)]
    assert all(a != b for a, b in zip(names, names[1:]))
    assert len(set(names)) == 3


def test_requests_are_logged_with_headers_as_received(service):
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=5)
    conn.putrequest("GET", "/random?sort=%E7%83%AD&format=json", skip_host=True,
                    skip_accept_encoding=True)
    for name, value in (("Host", "127.0.0.1"), ("cache-control", "no-cache"),
                        ("User-Agent", "Mozilla/5.0 (test)"), ("X-Twice", "1"), ("X-Twice", "2")):
        conn.putheader(name, value)
    conn.endheaders()
    conn.getresponse().read()
    conn.close()
    service.request("/cover/missing.png")

    _, log = service.control("log")
    assert [(e["method"], e["path"], e["query"]) for e in log] == [
        ("GET", "/random", "sort=%E7%83%AD&format=json"), ("GET", "/cover/missing.png", "")]
    assert log[0]["headers"] == [["Host", "127.0.0.1"], ["cache-control", "no-cache"],
                                 ["User-Agent", "Mozilla/5.0 (test)"], ["X-Twice", "1"],
                                 ["X-Twice", "2"]]
    lines = [json.loads(line) for line in service.log_file.read_text(encoding="utf-8").splitlines()]
    assert lines[-2:] == log


@pytest.mark.parametrize("range_header, status, span", [
    (None, 200, (0, None)),
    ("bytes=0-9", 206, (0, 10)),
    ("bytes=100-", 206, (100, None)),
    ("bytes=-16", 206, (-16, None)),
    ("bytes=999999-", 416, None),
])
def test_media_answers_range_requests(service, catalogue, range_header, status, span):
    whole = (catalogue / "media" / "s02.ogg").read_bytes()
    headers = {"Range": range_header} if range_header else {}
    got_status, got_headers, body = service.request("/media/s02.ogg", headers)
    assert got_status == status
    if span is not None:
        assert body == whole[span[0]:span[1]]
    if status == 206:
        first = span[0] % len(whole)
        assert got_headers["Content-Range"] == f"bytes {first}-{first + len(body) - 1}/{len(whole)}"


def test_scripted_replies_come_in_order_then_normal_ones_again(service, catalogue):
    whole_cover = (catalogue / "cover" / "s02.jpg").read_bytes()
    for mode in ("ok", "error", "nomarker", "badutf8", "media404", "notaudio", "cover404",
                 "covergarbage", "covertrunc"):
        assert service.control(f"next?mode={mode}&song=s02")[0] == 200
    assert service.control("next?mode=error&count=2")[1]["queued"] == 2

    def reply():
        return lookup(service)[1]

    assert json.loads(reply())["data"]["name"] == "Green Field"
    assert reply() == b'{"code":0,"msg":"error"}'
    nomarker = reply()
    assert b":1," not in nomarker and b'"name":"Green Field"' in nomarker
    with pytest.raises(UnicodeDecodeError):
        reply().decode("utf-8")
    assert service.url_get(json.loads(reply())["data"]["url"])[0] == 404
    status, headers, body = service.url_get(json.loads(reply())["data"]["url"])
    assert status == 200 and headers["Content-Type"].startswith("text/plain") and body
    assert service.url_get(json.loads(reply())["data"]["picurl"])[0] == 404
    status, _, body = service.url_get(json.loads(reply())["data"]["picurl"])
    assert status == 200 and not body.startswith((b"\x89PNG", b"\xff\xd8"))
    status, _, body = service.url_get(json.loads(reply())["data"]["picurl"])
    assert status == 200 and 0 < len(body) < len(whole_cover) and whole_cover.startswith(body)
    assert reply() == reply() == b'{"code":0,"msg":"error"}'
    assert b":1," in reply()


def test_broken_connections(service):
    service.control("next?mode=cut")
    with pytest.raises(http.client.IncompleteRead):
        service.request("/random")
    service.control("next?mode=reset")
    with pytest.raises(ConnectionResetError):
        service.request("/random")
    service.control("next?mode=hang")
    with pytest.raises(socket.timeout):
        service.request("/random", timeout=0.5)
    assert lookup(service)[1].startswith(b'{"code":1,')


def test_keeps_the_connection_alive(service):
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=5)
    conn.request("GET", "/random")
    first = conn.getresponse()
    first.read()
    sock = conn.sock
    conn.request("GET", "/cover/s01.png?param=120y120")
    second = conn.getresponse()
    assert second.status == 200 and second.read().startswith(b"\x89PNG")
    assert conn.sock is sock
    conn.close()


@pytest.mark.parametrize("command", ["next?mode=sing", "next?mode=ok&count=0",
                                     "next?mode=ok&song=s99", "unknown"])
def test_control_refuses_bad_commands(service, command):
    assert service.control(command)[0] in (400, 404)
    _, log = service.control("log")
    assert log == []
    assert lookup(service)[1].startswith(b'{"code":1,')


def test_doc_page_and_unknown_paths(service):
    status, headers, body = service.request("/")
    assert status == 200 and headers["Content-Type"].startswith("text/html") and b"/random" in body
    assert service.request("/media/../catalogue.json")[0] == 404
    assert service.request("/elsewhere")[0] == 404


@pytest.mark.parametrize("host", ["0.0.0.0", "8.8.8.8"])
def test_refuses_addresses_other_than_loopback(catalogue, host):
    result = subprocess.run([PYTHON, os.path.join(TOOLS, "songservice.py"), "--catalogue",
                             str(catalogue), "--host", host, "--port", "0"],
                            capture_output=True, timeout=10)
    assert result.returncode != 0 and b"loopback" in result.stderr


def test_ends_cleanly_and_quietly_on_sigterm(service):
    service.control("next?mode=hang")
    with pytest.raises(socket.timeout):
        service.request("/random", timeout=0.3)  # a hanging connection does not hold the exit
    code, output = service.stop()
    assert code == 0
    assert output == ""
