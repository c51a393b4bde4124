#!/usr/bin/python3
"""A stand-in Subsonic server for tests: the few endpoints the program uses, with the
behaviours a real server seldom shows on demand.

    subsonic_standin.py [--port 0] [--user alice] [--password secret] [--api 1.16.1]
                        [--ldap] [--library default|empty|lone|clumped] [--fail METHOD:CODE:MESSAGE]
                        [--stall METHOD] [--prefix /PATH] [--cover-file FILE]
                        [--songs N] [--pad METHOD:BYTES] [--batch N] [--bad-gain VALUE]
                        [--trickle METHOD] [--api-key KEY] [--stream-file FILE]

It listens on 127.0.0.1 only and prints its port on the first line of stdout. Endpoints
(with or without ".view"), all under PATH/rest/ (anything else is an HTML 404):

  ping, getRandomSongs (size, genre, fromYear, toYear), getGenres, getSong (id), stream (id), getCoverArt (id, size),
  scrobble (id, submission), star (id), unstar (id), getOpenSubsonicExtensions (--api-key)

A starred song carries "starred" (the time it was starred) wherever it is handed out.

Every request must carry u, v, c, f=json and either p (plain or "enc:HEX") or, when the
server speaks API 1.13 or later, t = md5(password + s) and s. Servers older than 1.13 answer
token authentication with error 10, as Debian's supysonic does; --ldap answers it with
error 41 ("token authentication not supported"). --fail makes METHOD answer error CODE;
--stall makes METHOD accept the request and answer nothing for a long while. --songs makes
getRandomSongs answer N generated songs (ids g0, g1...; no covers) whatever size was asked;
--pad adds BYTES of filler to every answer of METHOD. --batch makes getRandomSongs hand the
library out N songs at a time, each answer the next N in turn, round and round.
--bad-gain makes the first song's trackGain float(VALUE) (nan, inf, -inf), written bare as
Python's json does (NaN, Infinity, -Infinity), and its title a text that quotes those words.
--trickle makes METHOD (stream too) answer 2 bytes a second.
--api-key makes it an OpenSubsonic server that signs in by API key only: it lists
apiKeyAuthentication in getOpenSubsonicExtensions (answered without a sign-in), takes
apiKey=KEY alone, answers another key with error 44, a key with a user with error 43 and
every other way of signing in with error 42. --stream-file makes stream answer FILE's bytes.

  GET /_control/log     every request so far as JSON: path, query (a dict of lists),
                        user_agent, auth ("token", "password", "key" or "none"), ok (true when
                        the credentials were right)
  GET /_control/set?api=V&ldap=0|1
                        from now on speaks API V and takes (or refuses, 1) tokens: the
                        same server turned into another one
"""

import argparse
import hashlib
import http.server
import json
import struct
import sys
import threading
import time
import urllib.parse
import zlib

STALL_SECONDS = 60

# Songs as getRandomSongs hands them out, in this order. The first carries non-ASCII text,
# the second has no cover, the third no album, genre or year.
LIBRARY = [
    {"id": "s1", "title": "Žluťoučký kůň ♪", "artist": "Dvořák & 東京", "album": "Ünïcode",
     "genre": "Jazz", "year": 1965, "coverArt": "al-1", "duration": 300, "suffix": "mp3",
     "replayGain": {"trackGain": -7.5, "albumGain": -6.25, "trackPeak": 0.98, "albumPeak": 1.0,
                    "baseGain": 0, "fallbackGain": -4}},
    {"id": "s2", "title": "Plain Song", "artist": "Nobody", "album": "Bare", "genre": "Rock",
     "year": 1977, "duration": 100,
     "suffix": "mp3",
     # What a server sends for a song it has not measured: zero peaks, and here a text.
     "replayGain": {"trackGain": "-3", "trackPeak": 0, "fallbackGain": -2.5}},
    {"id": "s3", "title": "Third", "artist": "", "coverArt": "al-3", "duration": 30,
     "suffix": "mp3"},
]


def png_picture(rgb):
    """A 4x4 PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# Songs of few artists, each artist's songs together, as a random batch may well come.
CLUMPED = [{"id": f"c{n}", "title": f"{artist} {n}", "artist": artist, "duration": 10, "suffix": "mp3"}
           for n, artist in enumerate(["Ada"] * 3 + ["Bo"] * 2 + ["Cy"] * 2)]


# One song, sent as a lone object with numbers for ids, as a few servers do.
LONE_SONG = {"id": 7, "title": "Lone", "artist": "Solo", "coverArt": 70, "duration": 10}

COVERS = {"al-1": png_picture((200, 30, 30)), "al-3": png_picture((30, 30, 200)),
          "70": png_picture((30, 200, 30))}


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


class StandIn:
    def __init__(self, args):
        self.args = args
        self.library = {"empty": [], "lone": [LONE_SONG], "default": LIBRARY,
                        "clumped": CLUMPED}[args.library]
        if args.songs:
            self.library = [{"id": "g%d" % i, "title": "Song %d" % i, "artist": "Many",
                             "duration": 60} for i in range(args.songs)]
        self.pad = {}
        for item in args.pad:
            method, size = item.split(":", 1)
            self.pad[method] = int(size)
        self.fail = {}
        for item in args.fail:
            method, code, message = item.split(":", 2)
            self.fail[method] = (int(code), message)
        self.lock = threading.Lock()
        self.log = []
        self.starred = set()
        self.handed_out = 0  # songs --batch has handed out so far
        if args.bad_gain:
            first = dict(self.library[0], title='NaN "Infinity", -Infinity')
            first["replayGain"] = dict(first["replayGain"], trackGain=float(args.bad_gain))
            self.library = [first] + self.library[1:]

    def next_batch(self):
        """The next --batch songs of the library, round and round."""
        with self.lock:
            first = self.handed_out
            self.handed_out += self.args.batch
        return [self.library[(first + n) % len(self.library)] for n in range(self.args.batch)]

    def described(self, song):
        """The song entry as handed out, with its star when it has one."""
        with self.lock:
            starred = str(song["id"]) in self.starred
        return dict(song, starred="2024-01-01T00:00:00Z") if starred else song

    def authenticate(self, q):
        """(auth kind, error or None)."""
        if self.args.api_key:
            return self.authenticate_by_key(q)
        user = q.get("u", [None])[0]
        if user is None or "v" not in q or "c" not in q:
            return "none", (10, "Required parameter is missing.")
        if "t" in q or "s" in q:
            if version_tuple(self.args.api) < (1, 13):
                return "token", (10, "Required parameter is missing.")
            if self.args.ldap:
                return "token", (41, "Token authentication not supported for LDAP users.")
            token, salt = q.get("t", [""])[0], q.get("s", [""])[0]
            good = hashlib.md5((self.args.password + salt).encode()).hexdigest()
            if user != self.args.user or not salt or token != good:
                return "token", (40, "Wrong username or password.")
            return "token", None
        if "p" in q:
            password = q["p"][0]
            if password.startswith("enc:"):
                try:
                    password = bytes.fromhex(password[4:]).decode()
                except ValueError:
                    return "password", (40, "Wrong username or password.")
            if user != self.args.user or password != self.args.password:
                return "password", (40, "Wrong username or password.")
            return "password", None
        return "none", (10, "Required parameter is missing.")

    def authenticate_by_key(self, q):
        if "apiKey" in q:
            if "u" in q:
                return "key", (43, "Multiple conflicting authentication mechanisms provided.")
            if q["apiKey"][0] != self.args.api_key:
                return "key", (44, "Invalid API key.")
            if "v" not in q or "c" not in q:
                return "key", (10, "Required parameter is missing.")
            return "key", None
        if any(name in q for name in ("u", "t", "s", "p")):
            kind = "token" if "t" in q else "password" if "p" in q else "none"
            return kind, (42, "Provided authentication mechanism not supported. Use an API key.")
        return "none", (10, "Required parameter is missing.")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1"

    def log_message(self, *args):
        pass

    @property
    def standin(self):
        return self.server.standin

    def reply(self, status, body, content_type, trickle=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not trickle:
            self.wfile.write(body)
            return
        try:
            for i in range(0, len(body), 2):
                self.wfile.write(body[i:i + 2])
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass  # the client gave up

    def answer(self, payload=None, error=None, method=""):
        response = {"status": "failed" if error else "ok", "version": self.standin.args.api}
        if self.standin.args.api_key:
            response.update(openSubsonic=True, type="standin")
        if method in self.standin.pad:
            response["filler"] = "x" * self.standin.pad[method]
        if error:
            response["error"] = {"code": error[0], "message": error[1]}
        if payload:
            response.update(payload)
        # ensure_ascii: non-ASCII as \\uXXXX, as real servers send it.
        body = json.dumps({"subsonic-response": response}).encode()
        self.reply(200, body, "application/json", trickle=bool(method) and method == self.standin.args.trickle)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/_control/log":
            with self.standin.lock:
                body = json.dumps(self.standin.log).encode()
            self.reply(200, body, "application/json")
            return
        if url.path == "/_control/set":
            with self.standin.lock:
                self.standin.args.api = q.get("api", [self.standin.args.api])[0]
                self.standin.args.ldap = q.get("ldap", ["0"])[0] == "1"
            self.reply(200, b"{}", "application/json")
            return
        method = url.path.rsplit("/", 1)[-1]
        if method.endswith(".view"):
            method = method[:-5]
        auth, error = self.standin.authenticate(q)
        if method == "getOpenSubsonicExtensions" and self.standin.args.api_key and auth == "none":
            error = None  # answered to anyone, as the extension asks
        with self.standin.lock:
            self.standin.log.append({"path": url.path, "method": method, "query": q,
                                     "user_agent": self.headers.get("User-Agent", ""),
                                     "auth": auth, "ok": error is None})
        if not url.path.startswith(self.standin.args.prefix + "/rest/"):
            self.reply(404, b"<html>not here</html>", "text/html")
            return
        if method == self.standin.args.stall:
            time.sleep(STALL_SECONDS)
            self.close_connection = True
            return
        if error is None and q.get("f", [""])[0] != "json":
            error = (0, "This stand-in speaks JSON only.")
        if error is None and method in self.standin.fail:
            error = self.standin.fail[method]
        if error:
            self.answer(error=error)
            return
        songs = {str(song["id"]): song for song in self.standin.library}
        if method == "ping":
            self.answer(method=method)
        elif method == "getOpenSubsonicExtensions" and self.standin.args.api_key:
            self.answer({"openSubsonicExtensions": [{"name": "apiKeyAuthentication", "versions": [1]}]},
                        method=method)
        elif method == "getRandomSongs":
            size = int(q.get("size", ["10"])[0])
            library = self.standin.library
            if self.standin.args.library == "lone":
                self.answer({"randomSongs": {"song": LONE_SONG}}, method=method)
            elif self.standin.args.songs:
                self.answer({"randomSongs": {"song": library}}, method=method)
            elif self.standin.args.batch and library:
                self.answer({"randomSongs": {"song": [self.standin.described(song)
                                                      for song in self.standin.next_batch()]}},
                            method=method)
            else:
                # genre, fromYear and toYear as a server that honours them: songs without a
                # year are out of any range.
                genre = q.get("genre", [None])[0]
                low, high = (int(q[key][0]) if key in q else None for key in ("fromYear", "toYear"))
                library = [song for song in library
                           if (genre is None or song.get("genre") == genre)
                           and (low is None or song.get("year", 0) and song["year"] >= low)
                           and (high is None or song.get("year", 0) and song["year"] <= high)]
                self.answer({"randomSongs": {"song": [self.standin.described(song) for song in library[:size]]}
                             if library else {}}, method=method)
        elif method == "getGenres":
            names = sorted({song["genre"] for song in self.standin.library if song.get("genre")})
            self.answer({"genres": {"genre": [{"value": name, "songCount": 1} for name in names]}},
                        method=method)
        elif method == "getSong":
            song_id = q.get("id", [""])[0]
            if song_id not in songs:
                self.answer(error=(70, "Song not found."))
                return
            self.answer({"song": self.standin.described(songs[song_id])}, method=method)
        elif method in ("star", "unstar"):
            song_id = q.get("id", [""])[0]
            if song_id not in songs:
                self.answer(error=(70, "Song not found."))
                return
            with self.standin.lock:
                (self.standin.starred.add if method == "star" else self.standin.starred.discard)(song_id)
            self.answer(method=method)
        elif method == "stream":
            song_id = q.get("id", [""])[0]
            if song_id not in songs:
                self.answer(error=(70, "Song not found."))
                return
            trickle = self.standin.args.trickle == "stream"
            if self.standin.args.stream_file:
                with open(self.standin.args.stream_file, "rb") as f:
                    self.reply(200, f.read(), "audio/mpeg", trickle=trickle)
            else:
                self.reply(200, ("AUDIO:" + song_id).encode(), "audio/mpeg", trickle=trickle)
        elif method == "getCoverArt":
            cover = COVERS.get(q.get("id", [""])[0])
            if cover is not None and self.standin.args.cover_file:
                with open(self.standin.args.cover_file, "rb") as f:
                    cover = f.read()
            if cover is None:
                self.answer(error=(70, "Cover art not found."))
                return
            self.reply(200, cover, "image/png")
        elif method == "scrobble":
            if q.get("id", [""])[0] not in songs:
                self.answer(error=(70, "Song not found."))
                return
            self.answer(method=method)
        else:
            self.answer(error=(0, "Unknown method."))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--api", default="1.16.1")
    parser.add_argument("--ldap", action="store_true")
    parser.add_argument("--library", choices=("default", "empty", "lone", "clumped"), default="default")
    parser.add_argument("--fail", action="append", default=[])
    parser.add_argument("--stall", default="")
    parser.add_argument("--prefix", default="")
    # Every cover answered with this file's bytes, whatever they are, as a PNG.
    parser.add_argument("--cover-file", default="")
    parser.add_argument("--songs", type=int, default=0)
    parser.add_argument("--pad", action="append", default=[])
    parser.add_argument("--batch", type=int, default=0)
    parser.add_argument("--bad-gain", default="")
    parser.add_argument("--trickle", default="")
    parser.add_argument("--api-key", default="")
    parser.add_argument("--stream-file", default="")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.standin = StandIn(args)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
