#!/usr/bin/env python3
"""A stand-in upload server for the upload tests.

Listens on 127.0.0.1 on a port the system picks and prints that port on a line of its own once
it accepts connections. For every connection it reads one HTTP request (headers, then as many body
bytes as Content-Length says), writes the raw request bytes to --record (complete or not at all)
and then, by --mode:
  answer  sends --status with the bytes of --body-file (empty when not given) and closes; the
          header lines in --head-file (each with its CR LF) go after Content-Type;
  close   closes the connection without a word;
  stall   keeps the connection open and says nothing until the client goes.
With --cert and --key it speaks TLS with that certificate. It runs until it is killed.
"""

import argparse
import os
import socket
import ssl
import sys
import threading


def read_request(conn):
    """The raw bytes of one whole request, or None when the client went before sending it all
    (a client that refused the certificate closes before it sends a byte)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return head + b"\r\n\r\n" + rest


def record(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def serve(conn, args, body, extra_head):
    try:
        request = read_request(conn)
        if request is None:
            return
        if args.record:
            record(args.record, request)
        if args.mode == "answer":
            reason = {200: "OK", 500: "Internal Server Error"}.get(args.status, "Status")
            head = (
                f"HTTP/1.1 {args.status} {reason}\r\n"
                f"Content-Type: {args.content_type}\r\n"
            ).encode("ascii") + extra_head + (
                f"Content-Length: {len(body)}\r\n"
                "Connection: close\r\n\r\n"
            ).encode("ascii")
            conn.sendall(head + body)
        elif args.mode == "stall":
            while conn.recv(65536):
                pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["answer", "close", "stall"], default="answer")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body-file")
    parser.add_argument("--content-type", default="text/xml; charset=utf-8")
    parser.add_argument("--head-file")
    parser.add_argument("--record")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    body = b""
    if args.body_file:
        with open(args.body_file, "rb") as source:
            body = source.read()

    extra_head = b""
    if args.head_file:
        with open(args.head_file, "rb") as source:
            extra_head = source.read()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn.settimeout(30)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, args, body, extra_head), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
