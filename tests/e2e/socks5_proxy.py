#!/usr/bin/env python3
"""A scripted SOCKS5 proxy (method negotiation, user/password, UDP ASSOCIATE
and the UDP relay) with hostile modes for the network tests.

Listens on 127.0.0.1 (TCP at --port, by default one the system picks, and
UDP at a port the system picks), prints
"port <tcp>" and flushes, then serves one client:

  relay      honest: no authentication, or user/password "user"/"secret";
             answers the relay address as 0.0.0.0 with --any-address
  short      answers the greeting with one byte
  huge       answers the greeting with 200 bytes
  silent     accepts and never answers
  version    answers the greeting as version 4
  authfail   asks for user/password and refuses it
  denied     refuses the UDP ASSOCIATE request (status 2)
  atyp3      answers the request with a domain-name relay address
  shortudp   answers the request with 4 bytes

Relayed datagrams from the client are unframed and sent on; datagrams from
anyone else are framed and sent to the client.
"""
import argparse
import select
import socket
import struct
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="relay")
    ap.add_argument("--any-address", action="store_true")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()

    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", args.port))
    tcp.listen(1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    print("port %d" % tcp.getsockname()[1], flush=True)

    deadline = time.time() + args.lifetime
    tcp.settimeout(args.lifetime)
    try:
        conn, peer = tcp.accept()
    except socket.timeout:
        return
    conn.settimeout(args.lifetime)
    mode = args.mode

    def log(text):
        print(text, flush=True)

    def hold():
        """Keeps the connection open after a bad answer until the client, having read it, closes
        (or the lifetime ends): the client meets the answer, never an early end of the stream."""
        try:
            while conn.recv(64):
                pass
        except OSError:
            pass

    greeting = conn.recv(64)
    log("greeting %s" % greeting.hex())
    if mode == "silent":
        # says nothing until the client gives up and closes
        try:
            conn.recv(64)
        except OSError:
            pass
        return
    if mode == "short":
        conn.sendall(b"\x05")
        hold()
        return
    if mode == "huge":
        conn.sendall(b"\x05\x00" + b"\x41" * 198)
        hold()
        return
    if mode == "version":
        conn.sendall(b"\x04\x00")
        hold()
        return

    methods = greeting[2:2 + greeting[1]] if len(greeting) >= 2 else b""
    if mode == "authfail" or 2 in methods:
        conn.sendall(b"\x05\x02")
        auth = conn.recv(64)
        ulen = auth[1]
        user = auth[2:2 + ulen]
        plen = auth[2 + ulen]
        password = auth[3 + ulen:3 + ulen + plen]
        log("auth %s %s" % (user.decode(), password.decode()))
        ok = mode != "authfail" and user == b"user" and password == b"secret"
        conn.sendall(b"\x01\x00" if ok else b"\x01\x01")
        if not ok:
            hold()
            return
    else:
        conn.sendall(b"\x05\x00")

    request = conn.recv(64)
    log("request %s" % request.hex())
    client = (peer[0], struct.unpack("!H", request[8:10])[0])
    if mode == "denied":
        conn.sendall(b"\x05\x02\x00\x01" + b"\x00" * 6)
        hold()
        return
    if mode == "atyp3":
        conn.sendall(b"\x05\x00\x00\x03\x09localhost\x00\x00")
        hold()
        return
    if mode == "shortudp":
        conn.sendall(b"\x05\x00\x00\x01")
        hold()
        return

    host = b"\x00\x00\x00\x00" if args.any_address else socket.inet_aton("127.0.0.1")
    conn.sendall(b"\x05\x00\x00\x01" + host + struct.pack("!H", udp.getsockname()[1]))
    log("relay %d" % udp.getsockname()[1])

    while time.time() < deadline:
        ready, _, _ = select.select([udp, conn], [], [], 0.5)
        if conn in ready and not conn.recv(64):
            return
        if udp not in ready:
            continue
        data, src = udp.recvfrom(65536)
        if src == client:
            if len(data) < 10 or data[:4] != b"\x00\x00\x00\x01":
                log("bad frame")
                continue
            dst = (socket.inet_ntoa(data[4:8]), struct.unpack("!H", data[8:10])[0])
            log("out %s:%d %d" % (dst[0], dst[1], len(data) - 10))
            udp.sendto(data[10:], dst)
        else:
            log("in %s:%d %d" % (src[0], src[1], len(data)))
            udp.sendto(b"\x00\x00\x00\x01" + socket.inet_aton(src[0]) + struct.pack("!H", src[1]) + data, client)


if __name__ == "__main__":
    sys.exit(main())
