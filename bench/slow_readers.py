#!/usr/bin/env python3
"""Slow readers: N keep-alive clients that each download a file at a fixed rate, over and over.

Each client asks for the file, then reads at most RATE bytes a second from its socket; what it
has not read stays in its small receive buffer, so TCP's flow control holds the server's send
back. When a body is complete the client asks again on the same connection. One thread serves
every client: each tick it takes each socket's share of bytes without blocking.

    slow_readers.py PORT PATH CLIENTS RATE_BYTES_PER_S

Prints "ready N" once every client has connected and sent its first request, and, when it is
sent SIGTERM or SIGINT, one JSON line: clients, connections lost, bodies completed, bytes read,
seconds and the mean rate each connected client read at.
"""
import json
import signal
import socket
import sys
import time

TICK = 0.05
RECV_BUFFER = 16384


class Client:
    def __init__(self, port, request):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small receive buffer set before connecting keeps the advertised window small.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECV_BUFFER)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.request = request
        self.head = b""
        self.left = None  # body bytes still to come; None while the head is being read
        self.sock.sendall(request)

    def take(self, budget):
        """Reads up to budget bytes; returns (bytes read, bodies completed) or None when the
        connection is gone."""
        got, done = 0, 0
        while got < budget:
            try:
                data = self.sock.recv(budget - got)
            except BlockingIOError:
                break
            except OSError:
                return None
            if not data:
                return None
            got += len(data)
            while data:
                if self.left is None:
                    self.head += data
                    end = self.head.find(b"\r\n\r\n")
                    if end < 0:
                        data = b""
                        continue
                    length = 0
                    for line in self.head[:end].split(b"\r\n")[1:]:
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            length = int(value)
                    data = self.head[end + 4:]
                    self.head = b""
                    self.left = length
                used = min(len(data), self.left)
                self.left -= used
                data = data[used:]
                if self.left == 0:
                    self.left = None
                    done += 1
                    try:
                        self.sock.send(self.request)
                    except OSError:
                        return None
        return got, done


def main():
    port, path, count, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    request = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    clients = []
    for _ in range(count):
        try:
            clients.append(Client(port, request))
        except OSError:
            pass
    connected = len(clients)
    print("ready %d" % connected, flush=True)
    start = time.monotonic()
    last = start
    total, bodies, lost = 0, 0, 0
    per_tick = max(1, int(rate * TICK))
    while not stop and clients:
        now = time.monotonic()
        # Each client's share follows the time that has passed, so a late tick reads more.
        budget = max(1, int(rate * (now - last)))
        last = now
        alive = []
        for c in clients:
            r = c.take(min(budget, 4 * per_tick))
            if r is None:
                lost += 1
                c.sock.close()
                continue
            total += r[0]
            bodies += r[1]
            alive.append(c)
        clients = alive
        time.sleep(max(0.0, TICK - (time.monotonic() - now)))
    seconds = time.monotonic() - start
    print(json.dumps({"clients": count, "connected": connected, "lost": lost, "bodies": bodies,
                      "bytes": total, "seconds": round(seconds, 3),
                      "rate_each": total / seconds / connected if seconds and connected else 0}),
          flush=True)


if __name__ == "__main__":
    main()
