#!/usr/bin/env python3
"""A speech-to-text endpoint that misbehaves on purpose, one way per request, in the order given:

  reset     reads the head and a little of the body, then resets the connection
  huge      a 200 reply announcing 300 MB of white space after {"text":"x", sent until the
            client hangs up
  badutf8   a 200 reply whose "text" holds bytes that are not UTF-8
  stall     a 200 reply's head announcing a body, then nothing until the client hangs up
  redirect  a 307 to the same path on another origin (this server under the name localhost)
  ok        a 200 reply {"text":"fault run ok"}

Prints "PORT <n>" once listening on 127.0.0.1; every request after the list gets "ok". Each
request is logged to --log as a JSON line: the mode, the bytes of the reply sent, the seconds,
the Host it was sent to and whether it carried an Authorization header.
"""
import argparse
import json
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HUGE = 300_000_000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("modes", nargs="*")
    args = parser.parse_args()
    modes = list(args.modes)
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def reply(self, body, length=None):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(length if length is not None else len(body)))
            self.end_headers()
            self.wfile.write(body)
            return len(body)

        def do_POST(self):
            with lock:
                mode = modes.pop(0) if modes else "ok"
            started = time.monotonic()
            length = int(self.headers.get("Content-Length", "0"))
            sent = 0
            if mode == "reset":
                self.rfile.read(min(length, 1024))
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()
                self.close_connection = True
            else:
                self.rfile.read(length)
                if mode == "huge":
                    head = b'{"text":"x"'
                    try:
                        sent += self.reply(head, HUGE)
                        chunk = b" " * (1 << 20)
                        while sent < HUGE:
                            piece = chunk[: HUGE - sent]
                            self.wfile.write(piece)
                            sent += len(piece)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    self.close_connection = True
                elif mode == "stall":
                    self.reply(b"", 64)
                    self.wfile.flush()
                    # Waits for the client to give up, reading nothing but its hang-up.
                    self.connection.settimeout(300)
                    try:
                        self.connection.recv(1)
                    except OSError:
                        pass
                    self.close_connection = True
                elif mode == "redirect":
                    port = self.server.server_address[1]
                    self.send_response(307)
                    self.send_header("Location",
                                     f"http://localhost:{port}/v1/audio/transcriptions")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif mode == "badutf8":
                    sent += self.reply(b'{"text":"caf\xe9 \xff\xfe ok"}')
                else:
                    sent += self.reply(b'{"text":"fault run ok"}')
            with open(args.log, "a") as log:
                log.write(json.dumps({"mode": mode, "sent": sent,
                                      "seconds": round(time.monotonic() - started, 3),
                                      "host": self.headers.get("Host", ""),
                                      "authorized": "Authorization" in self.headers}) + "\n")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
