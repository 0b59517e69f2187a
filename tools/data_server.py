#!/usr/bin/python3
"""A stand-in for the data server, for tests: the message download (GET) and the message
receiver (POST).

Listens on 127.0.0.1 at a free port (printed as the first line on standard output), over
HTTPS when given a certificate and key. Every request is appended to the log file as one
JSON line: GETs with their decoded query, POSTs with their "message" field (multipart or
url-encoded form). The replies follow the script file, one line per request (the last
line repeats):

    xml FILE          200 and the file's bytes as they are
    accounts N [TEXT] 200 and an accounts document with the message ids above the query's
                      lastMessageId (from 1 when it is empty) up to N; every message is
                      TEXT (default "00000000") from 07700900001; a "%d" in TEXT
                      becomes the message's id
    status N BODY     status N and the body
    html              200 and an HTML page
    huge MB           200 and MB megabytes of message elements
    stall S           wait S seconds, then answer 200 ok
    dribble           200, then one byte a second without end
    drop              close the connection without a reply
    200 ok            status and body (any other line)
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
import urllib.parse


def accounts(last, count, text):
    first = int(last) + 1 if last not in (None, "") else 1
    parts = ["<?xml version=\"1.0\"?><accounts><account><loggers><logger><messages>"]
    for i in range(max(first, 1), count + 1):
        parts.append("<message><id>%d</id><number>07700900001</number>"
                     "<dateReceived>2019-05-10 12:34:56.7</dateReceived><message>%s</message>"
                     "<batteryCondition>80</batteryCondition><signalStrength>20</signalStrength></message>"
                     % (i, text.replace("%d", str(i))))
    parts.append("</messages></logger></loggers></account></accounts>")
    return "".join(parts).encode()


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

    def log(entry):
        with lock, open(args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send(self, status, data, content_type="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def answer(self, reply, query):
            word, _, rest = reply.partition(" ")
            if word == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif word == "stall":
                time.sleep(float(rest))
                self.send(200, b"ok")
            elif word == "xml":
                with open(rest, "rb") as f:
                    self.send(200, f.read(), "text/xml")
            elif word == "accounts":
                count, _, text = rest.partition(" ")
                self.send(200, accounts(query.get("lastMessageId"), int(count), text or "00000000"), "text/xml")
            elif word == "status":
                code, _, body = rest.partition(" ")
                self.send(int(code), body.encode())
            elif word == "html":
                self.send(200, b"<html><head><title>Log on</title></head><body>Please log on</body></html>",
                          "text/html")
            elif word == "huge":
                size = int(float(rest) * 1024 * 1024)
                chunk = b"<message><id>1</id></message>" * 2048
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                try:
                    sent = 0
                    while sent < size:
                        piece = chunk[:size - sent]
                        self.wfile.write(piece)
                        sent += len(piece)
                except OSError:
                    pass
            elif word == "dribble":
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", "100000")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"<")
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    pass
            else:
                code, _, body = reply.partition(" ")
                self.send(int(code), body.encode())

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            log({"method": "GET", "path": url.path, "query": query, "raw": url.query})
            self.answer(next_reply(), query)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length < 0 or length > 4 * 1024 * 1024:
                self.send_error(413)
                return
            body = self.rfile.read(length)
            kind = self.headers.get("Content-Type", "")
            fields = {}
            if kind.startswith("application/x-www-form-urlencoded"):
                fields = dict(urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True))
            else:
                head = "Content-Type: " + kind + "\r\n\r\n"
                msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head.encode() + body)
                if msg.is_multipart():
                    for part in msg.iter_parts():
                        name = part.get_param("name", header="content-disposition")
                        if name:
                            fields[name] = part.get_payload(decode=True).decode("latin-1")
            log({"method": "POST", "path": self.path, "message": fields.get("message")})
            self.answer(next_reply(), {})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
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
