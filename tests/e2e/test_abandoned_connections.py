"""Clients that go away in the middle of a request head, by an end of stream or a reset: the
real vellum binary closes every such connection, and keeps nothing of it."""
import socket
import struct
import time
import unittest

import harness

HEADS = [
    b"GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: abandoning\r\n\r\n",
    b"GET /images/a.txt HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-1\r\n\r\n",
]
# Split points of the heads; many clients per round make the loss of a wake-up likely where
# one is possible.
ROUNDS = 3
KEPT_ALIVE_FIRST = (False, True)


def abandon(sock, head, split, reset):
    """Sends `head` up to `split` and goes: the end of stream with the last bytes, or a reset
    right after them."""
    part = head[:split]
    if reset:
        if part:
            sock.sendall(part)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        return
    # Corked, the bytes and the end of stream leave in one segment.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    if part:
        sock.sendall(part)
    sock.close()


class AbandonedConnections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = harness.make_site(dict(harness.MINIMAL_VIEWS, **{"images/a.txt": "abc\n"}))
        cls.server = harness.Server(cls.site)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def test_a_client_gone_mid_head_is_always_closed(self):
        for kept_alive in KEPT_ALIVE_FIRST:
            for reset in (False, True):
                with self.subTest(kept_alive=kept_alive, reset=reset):
                    self.abandon_round(kept_alive, reset)
                    # Nothing of any of them stays: no descriptor, no socket in CLOSE-WAIT.
                    self.server.check_no_leaks()
        # The server still serves.
        self.assertEqual(harness.get("/")[0], 200)

    def abandon_round(self, kept_alive, reset):
        clients = []
        for _ in range(ROUNDS):
            for head in HEADS:
                for split in range(len(head)):
                    clients.append((harness.connect(), head, split))
        if kept_alive:
            # A connection that has served a request waits for the next one registered.
            for sock, _, _ in clients:
                sock.sendall(HEADS[0])
            for sock, _, _ in clients:
                status, _, _, _, rest = harness.read_response(sock)
                self.assertEqual(status, 200)
                self.assertEqual(rest, b"")
        else:
            # Each connection has been accepted and found empty, so that it waits.
            time.sleep(0.2)
        for sock, head, split in clients:
            abandon(sock, head, split, reset)


if __name__ == "__main__":
    harness.main()
