#!/usr/bin/python3
"""A stand-in for the data server's message receiver, for tests.

Listens on 127.0.0.1 at a free port (printed as the first line on standard output),
over HTTPS when given a certificate and key. Every POST is parsed as a multipart form;
its path and its "message" field are appended as one JSON line to the log file. The
replies follow the script file, one line per request (the last line repeats):

    200 ok            status and body
    500 ok
    stall 5           wait 5 seconds, then answer 200 ok
    drop              close the connection without a reply
"""
import argparse
import email.parser
import email.policy
import http.server
import json
import socket
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    with open(args.script, encoding="utf-8") as f:
        script = [line.rstrip("\r\n") for line in f if line.strip()]
    lock = threading.Lock()
    state = {"n": 0}

    def next_reply():
        with lock:
            i = min(state["n"], len(script) - 1)
            state["n"] += 1
            return script[i] if script else "200 ok"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length < 0 or length > 4 * 1024 * 1024:
                self.send_error(413)
                return
            body = self.rfile.read(length)
            head = "Content-Type: " + self.headers.get("Content-Type", "") + "\r\n\r\n"
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head.encode() + body)
            fields = {}
            if msg.is_multipart():
                for part in msg.iter_parts():
                    name = part.get_param("name", header="content-disposition")
                    if name:
                        fields[name] = part.get_payload(decode=True).decode("latin-1")
            with lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "message": fields.get("message")}) + "\n")
            reply = next_reply()
            if reply == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if reply.startswith("stall"):
                time.sleep(float(reply.split()[1]))
                reply = "200 ok"
            status, _, text = reply.partition(" ")
            data = text.encode()
            self.send_response(int(status))
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
