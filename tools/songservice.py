#!/usr/bin/python3
"""The test song service: a random-song endpoint over a local catalogue.

    songservice.py --catalogue DIR [--host 127.0.0.1] [--port 8517] [--port-file F] [--log F]

DIR is a catalogue made by make_catalogue.py. The service listens on a loopback address
only. Endpoints:

  GET /random?...          one random song as compact JSON (never the previous one again
                           when there is more than one), or the next scripted reply
  GET /media/<file>        the song's audio, with Range support
  GET /cover/<file>        the song's cover (the query, e.g. ?param=120y120, is ignored)
  GET /                    a page describing the service
  GET /_control/next?mode=M[&count=N][&song=ID]   script the next N lookup replies
  GET /_control/log        the request log as JSON
  GET /_control/reset      clear the scripted replies and the log
  GET /_control/songs      the catalogue
  GET /_control/segment?uri=URI   the segment that the "playlist" mode's playlists name
  GET /media/_hls_<name>?segment=URI[&type=T]   an HLS playlist whose one segment is URI,
                           sent as T (default audio/mpeg, whatever the name says)
  GET /media/_trickle_<file>   the song's audio, one byte a second after the headers

Requests other than /_control/* are logged, with their headers as received.
"""

import argparse
import collections
import http.server
import ipaddress
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

MODES = ("ok", "error", "nomarker", "badutf8", "hang", "cut", "reset", "media404", "notaudio",
         "cover404", "covergarbage", "covertrunc", "playlist", "trickle")
HANG_SECONDS = 120
TRICKLE_GAP_SECONDS = 1.0

CONTENT_TYPES = {
    ".mp3": "audio/mpeg", ".ogg": "audio/ogg", ".png": "image/png", ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg", ".txt": "text/plain; charset=utf-8",
}

# Files that exist only to be served wrong.
NOT_AUDIO = ("This file is plain text, not audio.\n" * 64).encode()
GARBAGE_COVER = bytes((i * 37 + 11) % 256 for i in range(2048))

DOC_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Test song service</title></head>
<body>
<h1>Test song service</h1>
<p>A local stand-in for a random-song web service, serving a generated catalogue.</p>
<ul>
<li><code>GET /random?&hellip;</code>: one random song, e.g.
<code>{"code":1,"data":{"name":"&hellip;","url":"&hellip;","picurl":"&hellip;","artistsname":"&hellip;"}}</code></li>
<li><code>GET /media/&lt;file&gt;</code>: audio (Range requests answered)</li>
<li><code>GET /cover/&lt;file&gt;</code>: cover pictures (any query ignored)</li>
<li><code>GET /_control/next?mode=M&amp;count=N&amp;song=ID</code>: script the next lookup replies;
modes: MODES</li>
<li><code>GET /_control/log</code>, <code>/_control/reset</code>, <code>/_control/songs</code></li>
</ul>
</body></html>
""".replace("MODES", ", ".join(MODES)).encode()


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


class Service:
    """What the handlers share: the catalogue, the scripted replies and the request log."""

    def __init__(self, catalogue_dir, log_path):
        with open(os.path.join(catalogue_dir, "catalogue.json"), encoding="utf-8") as f:
            self.catalogue = json.load(f)
        self.songs = {song["id"]: song for song in self.catalogue["songs"]}
        if not self.songs:
            raise ValueError("the catalogue holds no songs")
        self.files = {}
        for kind in ("media", "cover"):
            folder = os.path.join(catalogue_dir, kind)
            self.files[kind] = {name: os.path.join(folder, name) for name in os.listdir(folder)}
        self.log_path = log_path
        self.lock = threading.Lock()
        self.queue = collections.deque()
        self.log = []
        self.last_song = None
        self.random = random.Random()
        self.stopping = threading.Event()
        self.base = ""
        self.segment = "file:///dev/null"

    def record(self, entry):
        with self.lock:
            self.log.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def next_reply(self):
        with self.lock:
            if self.queue:
                return self.queue.popleft()
        return ("ok", None)

    def pick(self, song_id):
        with self.lock:
            if song_id is None:
                choices = [s for s in self.songs if s != self.last_song] or list(self.songs)
                song_id = self.random.choice(sorted(choices))
            self.last_song = song_id
            return self.songs[song_id]

    def song_reply(self, song, url=None, picurl=None, code=1):
        data = collections.OrderedDict()
        data["name"] = song["name"]
        data["url"] = url or f"{self.base}/media/{song['media']}"
        data["picurl"] = picurl or f"{self.base}/cover/{song['cover']}"
        data["artistsname"] = song["artist"]  # the last member of its object
        return compact({"code": code, "data": data})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Header and body go out in two sends: without this, a kept-alive connection waits for
    # the client's delayed ACK (about 40 ms on loopback) before every body.
    disable_nagle_algorithm = True
    server_version = "TestSongService/1.0"

    @property
    def service(self):
        return self.server.service

    def log_message(self, format, *args):  # quiet
        pass

    def do_GET(self):
        self.handle_request(send_body=True)

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def handle_request(self, send_body):
        self.send_body = send_body
        parts = urllib.parse.urlsplit(self.path)
        path, query = parts.path, parts.query
        if path.startswith("/_control/"):
            return self.control(path[len("/_control/"):], urllib.parse.parse_qs(query))
        self.service.record({
            "time": time.time(), "method": self.command, "path": path, "query": query,
            "headers": [[name, value] for name, value in self.headers.items()],
        })
        if path == "/random" or path.startswith("/random/"):
            return self.lookup()
        if path == "/":
            return self.reply(200, "text/html; charset=utf-8", DOC_PAGE)
        if path.startswith("/media/_hls_"):
            return self.serve_playlist(urllib.parse.parse_qs(query))
        if path.startswith("/media/_trickle_"):
            return self.trickle(urllib.parse.unquote(path[len("/media/_trickle_"):]))
        for kind in ("media", "cover"):
            prefix = f"/{kind}/"
            if path.startswith(prefix):
                return self.serve_file(kind, urllib.parse.unquote(path[len(prefix):]))
        self.reply(404, "text/plain; charset=utf-8", b"not found\n")

    # --- replies

    def reply(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.send_body:
            self.wfile.write(body)

    def json_reply(self, status, value):
        self.reply(status, "application/json; charset=utf-8", compact(value))

    def control(self, command, params):
        service = self.service
        if command == "next":
            mode = params.get("mode", ["ok"])[0]
            song = params.get("song", [None])[0]
            try:
                count = int(params.get("count", ["1"])[0])
            except ValueError:
                count = -1
            if mode not in MODES or count < 1 or (song is not None and song not in service.songs):
                return self.json_reply(400, {"error": "bad mode, count or song", "modes": MODES})
            with service.lock:
                service.queue.extend([(mode, song)] * count)
            return self.json_reply(200, {"queued": count, "mode": mode})
        if command == "log":
            with service.lock:
                entries = list(service.log)
            return self.json_reply(200, entries)
        if command == "reset":
            with service.lock:
                service.queue.clear()
                service.log.clear()
            return self.json_reply(200, {"reset": True})
        if command == "songs":
            return self.json_reply(200, service.catalogue)
        if command == "segment":
            with service.lock:
                service.segment = params.get("uri", [service.segment])[0]
            return self.json_reply(200, {"segment": service.segment})
        self.json_reply(404, {"error": "unknown control command"})

    def lookup(self):
        service = self.service
        mode, song_id = service.next_reply()
        content_type = "application/json; charset=utf-8"
        if mode == "error":
            return self.reply(200, content_type, b'{"code":0,"msg":"error"}')
        if mode == "hang":
            self.close_connection = True
            service.stopping.wait(HANG_SECONDS)
            return
        if mode == "reset":
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return

        song = service.pick(song_id)
        base = service.base
        if mode == "nomarker":
            body = service.song_reply(song, code="1")
        elif mode == "badutf8":
            body = service.song_reply(song).replace(b'"name":"', b'"name":"\xff', 1)
        elif mode == "media404":
            body = service.song_reply(song, url=f"{base}/media/_missing_{song['media']}")
        elif mode == "notaudio":
            body = service.song_reply(song, url=f"{base}/media/_notaudio.txt")
        elif mode == "cover404":
            body = service.song_reply(song, picurl=f"{base}/cover/_missing_{song['cover']}")
        elif mode == "covergarbage":
            body = service.song_reply(song, picurl=f"{base}/cover/_garbage.png")
        elif mode == "covertrunc":
            body = service.song_reply(song, picurl=f"{base}/cover/_trunc_{song['cover']}")
        elif mode == "playlist":
            with service.lock:
                segment = urllib.parse.quote(service.segment, safe="")
            body = service.song_reply(song, url=f"{base}/media/_hls_{song['id']}.mp3?segment={segment}")
        elif mode == "trickle":
            body = service.song_reply(song, url=f"{base}/media/_trickle_{song['media']}")
        else:  # ok and cut
            body = service.song_reply(song)

        if mode == "cut":
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            return
        self.reply(200, content_type, body)

    def serve_file(self, kind, name):
        files = self.service.files[kind]
        data = None
        if kind == "media" and name == "_notaudio.txt":
            data = NOT_AUDIO
        elif kind == "cover" and name == "_garbage.png":
            data = GARBAGE_COVER
        elif kind == "cover" and name.startswith("_trunc_") and name[len("_trunc_"):] in files:
            with open(files[name[len("_trunc_"):]], "rb") as f:
                whole = f.read()
            data = whole[:len(whole) // 2]
        elif name in files:
            with open(files[name], "rb") as f:
                data = f.read()
        if data is None:
            return self.reply(404, "text/plain; charset=utf-8", b"not found\n")
        content_type = CONTENT_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")
        self.send_range(content_type, data)

    def send_range(self, content_type, data):
        size = len(data)
        header = self.headers.get("Range")
        if not header:
            return self.reply(200, content_type, data, [("Accept-Ranges", "bytes")])
        span = parse_range(header, size)
        if span is None:
            return self.reply(416, "text/plain; charset=utf-8", b"range not satisfiable\n",
                              [("Content-Range", f"bytes */{size}")])
        first, last = span
        self.reply(206, content_type, data[first:last + 1],
                   [("Accept-Ranges", "bytes"), ("Content-Range", f"bytes {first}-{last}/{size}")])


    def serve_playlist(self, params):
        """A media playlist that names one segment, found to be HLS by its content only."""
        segment = params.get("segment", ["file:///dev/null"])[0]
        content_type = params.get("type", ["audio/mpeg"])[0]
        body = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                f"#EXTINF:10.0,\n{segment}\n#EXT-X-ENDLIST\n").encode()
        self.reply(200, content_type, body)

    def trickle(self, name):
        """Headers at once, then one byte a second until the client goes away."""
        files = self.service.files["media"]
        if name not in files:
            return self.reply(404, "text/plain; charset=utf-8", b"not found\n")
        with open(files[name], "rb") as f:
            data = f.read()
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", CONTENT_TYPES.get(os.path.splitext(name)[1].lower(),
                                                           "application/octet-stream"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not self.send_body:
            return
        try:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                if self.service.stopping.wait(TRICKLE_GAP_SECONDS):
                    return
        except OSError:
            pass  # the client went away


def parse_range(header, size):
    """The first span of a bytes Range header as (first, last), or None if unsatisfiable."""
    unit, _, spec = header.partition("=")
    if unit.strip().lower() != "bytes":
        return None
    start, _, end = spec.split(",")[0].strip().partition("-")
    try:
        if start == "":
            length = int(end)
            if length <= 0:
                return None
            return (max(0, size - length), size - 1) if size else None
        first = int(start)
        last = int(end) if end else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return None
    return first, min(last, size - 1)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def loopback_address(host):
    """The host's address if it is a loopback one; raises ValueError otherwise."""
    infos = socket.getaddrinfo(host, None, proto=socket.IPPROTO_TCP)
    for family, _, _, _, sockaddr in infos:
        if ipaddress.ip_address(sockaddr[0]).is_loopback:
            return family, sockaddr[0]
    raise ValueError(f"{host} is not a loopback address; the service listens on loopback only")


def main(argv=None):
    parser = argparse.ArgumentParser(description="The test song service.")
    parser.add_argument("--catalogue", required=True, help="folder made by make_catalogue.py")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", type=int, default=8517, help="port; 0 picks a free one")
    parser.add_argument("--port-file", help="file to write the bound port into")
    parser.add_argument("--log", help="file to append each logged request to, as a JSON line")
    args = parser.parse_args(argv)

    try:
        family, address = loopback_address(args.host)
    except (ValueError, OSError) as error:
        parser.error(str(error))
    service = Service(args.catalogue, args.log)

    Server.address_family = family
    server = Server((address, args.port), Handler)
    server.service = service
    port = server.server_address[1]
    host = f"[{address}]" if family == socket.AF_INET6 else address
    service.base = f"http://{host}:{port}"

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1})
    worker.start()

    if args.port_file:
        partial = args.port_file + ".partial"
        with open(partial, "w") as f:
            f.write(f"{port}\n")
        os.replace(partial, args.port_file)

    while not stop.wait(0.5):
        pass
    service.stopping.set()
    server.shutdown()
    worker.join()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
