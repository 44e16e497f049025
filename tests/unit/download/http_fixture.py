#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests.

Prints its port on the first line of standard output, then serves:
  /file/<n>       n deterministic bytes with a Content-Length, in small writes
  /echo           the request's headers as the body
  /missing        404
  /slow           headers and a few bytes, then silence until the client leaves
  /big/<n>        n bytes announced with a Content-Length
  /stream/<n>     n bytes without a length, ended by closing the connection
"""
import http.server
import os
import socketserver
import sys
import time


def body(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def send_bytes(self, data, length=True, chunk=4096):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for i in range(0, len(data), chunk):
            self.wfile.write(data[i:i + chunk])
            self.wfile.flush()

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        try:
            if parts[0] == "file":
                self.send_bytes(body(int(parts[1])))
            elif parts[0] == "echo":
                self.send_bytes(str(self.headers).encode())
            elif parts[0] == "slow":
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(30)
            elif parts[0] == "big":
                self.send_bytes(body(int(parts[1])))
            elif parts[0] == "stream":
                self.send_bytes(body(int(parts[1])), length=False)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    # One write, then let go of the pipe: the test stops reading after it.
    os.write(1, b"%d\n" % server.server_address[1])
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
