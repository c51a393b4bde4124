#!/usr/bin/python3
"""Runs Debian's supysonic on a generated library, for tests.

    run_supysonic.py --dir DIR [--port 0] [--user alice] [--password secret] [--seconds 20]
                     [--music FOLDER] [--only N]

In DIR (made if missing): the library of make_subsonic_library.py (with --only, its Nth song
alone; or the library FOLDER made elsewhere, left as it is), supysonic's configuration, database and cache. A song asked for at
a lower bitrate (maxBitRate) is converted by GStreamer to MP3 at that bitrate. The user is
added, the library scanned (supysonic-cli, in the foreground), then the server runs under
waitress on 127.0.0.1:PORT (0: a free port) and its port is printed on the first line of stdout. The server is supysonic's own application,
wrapped only to keep a log of the requests it answered:

A DIR prepared before is served as it is: a server started again keeps its database.

  GET /_control/log   the requests under /rest/ as JSON: method, query (a dict of lists),
                      user_agent, status ("ok"/"failed" from its JSON answer, else the
                      HTTP status line) and the error code, if any
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_subsonic_library  # noqa: E402

CONFIG = """[base]
database_uri = sqlite:///{dir}/supysonic.db
[webapp]
cache_dir = {dir}/cache
mount_webui = no
log_level = WARNING
[daemon]
socket = {dir}/daemon.sock
run_watcher = no
[transcoding]
transcoder = gst-launch-1.0 -q filesrc location=%srcpath ! decodebin ! audioconvert ! audioresample ! lamemp3enc target=bitrate cbr=true bitrate=%outrate ! fdsink fd=1
"""


def prepare(directory, user, password, seconds, music=None, only=None):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "supysonic.conf"), "w") as f:
        f.write(CONFIG.format(dir=os.path.abspath(directory)))
    if music is None:
        make_subsonic_library.main(["--out", directory, "--seconds", str(seconds)]
                                   + (["--only", str(only)] if only else []))
        music = os.path.join(directory, "music")
    # The command-line tool reads supysonic.conf from its working folder; a HOME of our
    # own keeps a user's ~/.supysonic out of it.
    env = dict(os.environ, HOME=os.path.abspath(directory))
    for command in (["user", "add", user, "-p", password],
                    ["folder", "add", "Library", os.path.abspath(music)],
                    ["folder", "scan", "Library"]):
        done = subprocess.run(["supysonic-cli", *command], cwd=directory, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout)
            raise SystemExit(f"supysonic-cli {command[0]} {command[1]} failed")


class Recorder:
    """WSGI middleware that logs every /rest/ request with how it was answered."""

    def __init__(self, app):
        self.app = app
        self.lock = threading.Lock()
        self.log = []

    def __call__(self, environ, start_response):
        path = environ.get("PATH_INFO", "")
        if path == "/_control/log":
            with self.lock:
                body = json.dumps(self.log).encode()
            start_response("200 OK", [("Content-Type", "application/json"),
                                      ("Content-Length", str(len(body)))])
            return [body]
        if not path.startswith("/rest/"):
            return self.app(environ, start_response)

        answer = {}

        def recording_start_response(status, headers, exc_info=None):
            answer["status_line"] = status
            answer["json"] = any(name.lower() == "content-type" and "json" in value
                                 for name, value in headers)
            return start_response(status, headers, exc_info)

        chunks = list(self.app(environ, recording_start_response))
        entry = {"method": path.rsplit("/", 1)[-1].removesuffix(".view"),
                 "query": urllib.parse.parse_qs(environ.get("QUERY_STRING", ""),
                                                keep_blank_values=True),
                 "user_agent": environ.get("HTTP_USER_AGENT", ""),
                 "status": answer.get("status_line", ""), "error": None}
        if answer.get("json"):
            try:
                response = json.loads(b"".join(chunks))["subsonic-response"]
                entry["status"] = response.get("status")
                entry["error"] = response.get("error", {}).get("code")
            except (ValueError, KeyError, TypeError):
                pass
        with self.lock:
            self.log.append(entry)
        return chunks


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--music", help="a library folder to serve instead of a generated one")
    parser.add_argument("--only", type=int, help="make only this song of the generated library")
    args = parser.parse_args(argv)

    # A folder prepared before is served as it is: the server started again, its database kept.
    if not os.path.exists(os.path.join(args.dir, "supysonic.db")):
        prepare(args.dir, args.user, args.password, args.seconds, args.music, args.only)

    import waitress
    from supysonic.config import IniConfig
    from supysonic.web import create_application

    os.environ["HOME"] = os.path.abspath(args.dir)
    app = create_application(IniConfig([os.path.join(args.dir, "supysonic.conf")]))
    server = waitress.create_server(Recorder(app), host="127.0.0.1", port=args.port, threads=4)
    print(server.effective_port, flush=True)
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
