#!/usr/bin/python3
"""A local page with a textarea and a password input, served on loopback for a browser.

Prints "ready <url>" once listening. Reads commands on stdin ("focus <id>", "value <id>"),
which the page fetches and carries out; prints what the page reports, one line each:
"focused <id>" and "value <id> <JSON string>" (the field's whole value after each change).
"""
import http.server
import json
import sys
import threading

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>plim test page</title></head>
<body><textarea id="notes" rows="4" cols="40"></textarea>
<input type="password" id="secret">
<script>
const report = (line) => fetch('/report', {method: 'POST', body: line});
for (const el of document.querySelectorAll('textarea, input')) {
  el.addEventListener('input', () => report('value ' + el.id + ' ' + JSON.stringify(el.value)));
}
let seen = 0;
setInterval(async () => {
  const r = await fetch('/command');
  const [n, verb, id] = (await r.text()).split(' ');
  if (!n || Number(n) <= seen) return;
  seen = Number(n);
  const el = document.getElementById(id);
  if (verb === 'focus') { el.focus(); report('focused ' + id); }
  if (verb === 'value') report('value ' + id + ' ' + JSON.stringify(el.value));
}, 40);
</script></body></html>"""

command = ""
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, kind="text/plain; charset=utf-8"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/command":
            with lock:
                self.answer(command.encode())
        else:
            self.answer(PAGE, "text/html; charset=utf-8")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        line = self.rfile.read(length).decode()
        print(line, flush=True)
        self.answer(b"")


def read_commands():
    global command
    for n, line in enumerate(sys.stdin, 1):
        with lock:
            command = "%d %s" % (n, line.strip())


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=read_commands, daemon=True).start()
print("ready http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
