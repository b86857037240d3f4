#!/usr/bin/env python3
"""A local upload server for trying the station's upload chain without a server of one's own.

It accepts the upload the station's client and quil-durizoruvodu send (an HTTP POST of
multipart/form-data to /index.php with the account fields and the package as "imgfile"),
stores what it receives and answers with the XML the client reads:

    <response><status>ok</status><message>Upload received: NAME</message></response>

Usage:
    scripts/upload-test-server.py [--port PORT] [--store DIR] [--status WORD] [--message TEXT]
                                  [--html] [--delay SECONDS]

It listens on 127.0.0.1 only (loopback), on PORT or, with --port 0 (the default), on a port the
system picks; it prints the port on a line of its own on standard output once it accepts
connections, and a line on standard error saying what to put in the station's settings:

    quil-defaults write prefUploadServerHost 127.0.0.1:PORT

Each upload is kept in the store folder (default ./upload-test-server-store) as NNNNNN_NAME (the
package's bytes as sent) and one JSON line in uploads.jsonl: its number, time, file name, size,
the form fields (the password replaced by "********") and the status answered. The package file
is in place before its line is written. To try what the uploader does with other answers:
  --status WORD   answer this status instead of "ok" (e.g. "error": the uploader tries five
                  times, then moves the package to Failed/ with the message),
  --message TEXT  the message of the answer,
  --html          answer an HTML page (as a broken web server would),
  --delay SECONDS wait this long before each answer (the upload is stored already).
It runs until it is stopped (Ctrl+C, SIGTERM).
"""

import argparse
import http.server
import json
import os
import re
import signal
import sys
import threading
import time
from xml.sax.saxutils import escape

BOUNDARY_PATTERN = re.compile(rb'boundary="?([^";]+)"?', re.IGNORECASE)
DISPOSITION_PATTERN = re.compile(rb'name="([^"]*)"(?:; filename="([^"]*)")?')


def parse_multipart(content_type, body):
    """The form's fields ({name: text}) and its file part (filename, bytes) or None."""
    match = BOUNDARY_PATTERN.search(content_type.encode("latin-1"))
    if not match:
        return {}, None
    delimiter = b"--" + match.group(1)
    fields, upload = {}, None
    for part in body.split(delimiter)[1:]:
        if part.startswith(b"--"):
            break
        # Each part begins with the CR LF after its boundary and ends with the CR LF before the
        # next one.
        part = part[2:] if part.startswith(b"\r\n") else part
        part = part[:-2] if part.endswith(b"\r\n") else part
        head, _, value = part.partition(b"\r\n\r\n")
        disposition = DISPOSITION_PATTERN.search(head)
        if not disposition:
            continue
        name = disposition.group(1).decode("utf-8", "replace")
        if disposition.group(2) is not None:
            upload = (disposition.group(2).decode("utf-8", "replace"), value)
        else:
            fields[name] = value.decode("utf-8", "replace")
    return fields, upload


def safe_name(name):
    return re.sub(r"[^A-Za-z0-9._ -]", "_", os.path.basename(name)) or "upload.jpg"


class Store:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.lock = threading.Lock()
        self.count = 0
        log = os.path.join(folder, "uploads.jsonl")
        if os.path.exists(log):
            with open(log, "rb") as f:
                self.count = sum(1 for _ in f)

    def keep(self, fields, upload, status):
        with self.lock:
            self.count += 1
            number = self.count
        filename, data = upload
        stored = "%06d_%s" % (number, safe_name(filename))
        temporary = os.path.join(self.folder, "." + stored + ".tmp")
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, os.path.join(self.folder, stored))
        shown = dict(fields)
        if "password" in shown:
            shown["password"] = "********"
        line = json.dumps({"n": number, "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
                           "filename": filename, "stored": stored, "bytes": len(data),
                           "fields": shown, "status": status}) + "\n"
        with self.lock, open(os.path.join(self.folder, "uploads.jsonl"), "a") as f:
            f.write(line)
            f.flush()


def make_handler(args, store):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            sys.stderr.write("upload-test-server: %s\n" % (fmt % values))

        def answer(self, code, content_type, body):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        def xml(self, status, message):
            body = ("<?xml version='1.0' encoding='UTF-8'?>\n<response><status>%s</status>"
                    "<message>%s</message></response>\n" % (escape(status), escape(message)))
            self.answer(200, "text/xml; charset=utf-8", body.encode("utf-8"))

        def do_GET(self):
            self.xml("error", "send the upload as a POST to /index.php")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            if self.path.split("?")[0] != "/index.php":
                self.answer(404, "text/plain", b"not found\n")
                return
            fields, upload = parse_multipart(self.headers.get("Content-Type", ""), body)
            if upload is None:
                self.xml("error", "no imgfile in the upload")
                return
            # Kept before the answer, as a real server would have it when the answer is lost.
            store.keep(fields, upload, "html" if args.html else args.status)
            if args.delay:
                time.sleep(args.delay)
            if args.html:
                self.answer(503, "text/html", b"<html><body>Service unavailable</body></html>")
                return
            message = args.message if args.message is not None else (
                "Upload received: " + upload[0])
            self.xml(args.status, message)

    return Handler


def main():
    parser = argparse.ArgumentParser(description="A local upload server for trying the chain.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--store", default="upload-test-server-store")
    parser.add_argument("--status", default="ok")
    parser.add_argument("--message")
    parser.add_argument("--html", action="store_true")
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()

    store = Store(args.store)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args, store))
    server.daemon_threads = True
    port = server.server_address[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(port, flush=True)
    sys.stderr.write("upload-test-server: listening on http://127.0.0.1:%d/index.php, storing "
                     "into %s\nupload-test-server: quil-defaults write prefUploadServerHost "
                     "127.0.0.1:%d\n" % (port, os.path.abspath(args.store), port))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
