#!/usr/bin/env python3
"""A printer service that prints nothing: it records every request and says yes.

    fake_printer_service.py PORT RECORD_DIR

Each request becomes one JSON line in RECORD_DIR/requests.ndjson (method,
path, the X-Export-* headers and the name of the file beside it that holds
the body, RECORD_DIR/body-N.bin). Every request is answered 200; /render_pdf
gets a small PDF. Listens on 127.0.0.1 only.

Two files in RECORD_DIR steer it, for a test that needs the till to stop at
a chosen request: while RECORD_DIR/down exists every request is answered
503 and not recorded, as a service that is away; while RECORD_DIR/hold
exists, a request whose body holds the text of that file is recorded and
then waits, unanswered, until the file is gone.
"""
import http.server
import json
import os
import sys
import threading
import time

PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n"


def main():
    port = int(sys.argv[1])
    record_dir = sys.argv[2]
    lock = threading.Lock()
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if os.path.exists(os.path.join(record_dir, "down")):
                self.send_response(503)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with lock:
                count[0] += 1
                body_file = "body-%d.bin" % count[0]
                with open(os.path.join(record_dir, body_file), "wb") as f:
                    f.write(body)
                headers = {k: v for k, v in self.headers.items() if k.lower().startswith("x-export-")}
                line = {"method": self.command, "path": self.path, "headers": headers, "body_file": body_file}
                with open(os.path.join(record_dir, "requests.ndjson"), "a") as f:
                    f.write(json.dumps(line, ensure_ascii=False) + "\n")
            hold = os.path.join(record_dir, "hold")
            try:
                with open(hold, "rb") as f:
                    held_text = f.read().strip()
            except OSError:
                held_text = b""
            if held_text and held_text in body:
                while os.path.exists(hold):
                    time.sleep(0.05)
            answer = PDF if self.path == "/render_pdf" else b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf" if self.path == "/render_pdf" else "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        do_GET = do_POST

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
