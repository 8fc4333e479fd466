#!/usr/bin/python3
"""A small OpenAI-compatible speech-to-text endpoint for end-to-end tests.

POST <prefix>/audio/transcriptions with multipart/form-data fields "model" and "file" and an
"Authorization: Bearer <token>" header. The audio is converted by ffmpeg and recognised by
pocketsphinx against a small phrase grammar, so spoken test phrases come back reliably.
Listens on 127.0.0.1 on a free port and prints "PORT <n>" once ready. Each request is logged
to the file given with --log as one JSON line (model, path, byte count, whether the bearer
matched; never the token itself). While the file given with --unavailable-while exists, every
request is answered 503, as an overloaded endpoint does. With --invent, a recording in which
nothing was recognised is answered the way hosted models answer silence and noise: with a
phrase from the subtitles they learned on, instead of an empty text. The "language" and
"prompt" fields, when sent, are logged too. With --port-file the port is also written there.
"""
import os
import argparse
import email.parser
import email.policy
import json
import subprocess
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from pocketsphinx import Decoder

MODEL = "/usr/share/pocketsphinx/model/en-us"
PHRASES = [
    "hello world",
    "good morning everyone",
    "please call me back",
    "the weather is nice today",
    "yes",
    "no",
    "thank you",
]
# What the endpoint says when it heard nothing, taken in turn.
INVENTED = ["Thank you.", "Thanks for watching!", "you"]


def make_decoder(grammar_path):
    config = Decoder.default_config()
    config.set_string("-hmm", MODEL + "/en-us")
    config.set_string("-jsgf", grammar_path)
    config.set_string("-dict", MODEL + "/cmudict-en-us.dict")
    config.set_string("-logfn", "/dev/null")
    return Decoder(config)


def recognise(decoder, audio_bytes):
    raw = subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-i", "pipe:0", "-ar", "16000", "-ac", "1",
         "-f", "s16le", "pipe:1"],
        input=audio_bytes, capture_output=True, check=True).stdout
    decoder.start_utt()
    decoder.process_raw(raw, False, True)
    decoder.end_utt()
    hyp = decoder.hyp()
    return hyp.hypstr if hyp else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--grammar", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--unavailable-while")
    parser.add_argument("--invent", action="store_true")
    parser.add_argument("--port-file")
    args = parser.parse_args()
    invented = [0]
    token = open(args.token_file).read().strip()
    with open(args.grammar, "w") as grammar:
        grammar.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = "
                      + " | ".join(PHRASES) + ";\n")
    decoder = make_decoder(args.grammar)

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            authorised = self.headers.get("Authorization") == "Bearer " + token
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n"
                + body)
            fields = {}
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                fields[name] = part.get_payload(decode=True)
            entry = {"path": self.path, "authorised": authorised,
                     "model": (fields.get("model") or b"").decode(),
                     "bytes": len(fields.get("file") or b"")}
            for optional in ("language", "prompt"):
                if optional in fields:
                    entry[optional] = fields[optional].decode()
            with open(args.log, "a") as log:
                log.write(json.dumps(entry) + "\n")
            if args.unavailable_while and os.path.exists(args.unavailable_while):
                return self.answer(503, {"error": "overloaded"})
            if not authorised:
                return self.answer(401, {"error": "bad token"})
            if not self.path.endswith("/audio/transcriptions") or "file" not in fields:
                return self.answer(400, {"error": "bad request"})
            try:
                text = recognise(decoder, fields["file"])
            except subprocess.CalledProcessError:
                return self.answer(400, {"error": "undecodable audio"})
            if not text and args.invent:
                text = INVENTED[invented[0] % len(INVENTED)]
                invented[0] += 1
            self.answer(200, {"text": text})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT", server.server_address[1], flush=True)
    if args.port_file:
        with open(args.port_file + ".part", "w") as port:
            port.write(str(server.server_address[1]))
        os.rename(args.port_file + ".part", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
