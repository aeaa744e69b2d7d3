"""The browser listener against a real server: WebSocket callers tunnelling
Telnet, the page's files, the refusals a Telnet caller gets, TLS and a
trusted proxy's X-Forwarded-For. Usage: web_listener_test.py SOURCE BUILD."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import websockets

import xarn_web
from xarn_web import MENU_PROMPT, NAME_PROMPT, TELNET_PROBE, TelnetCaller, WebCaller, XarnServer

SOURCE_DIR, BINARY_DIR = sys.argv[1], sys.argv[2]


def walk_through(caller):
    """The same keys a Telnet caller types: the probe's answer, a name, the
    who's-on-line list, quit. Everything the server said, in order."""
    said = caller.expect(TELNET_PROBE)
    caller.send(b"\xff\xfc\xf6")
    said += caller.expect(NAME_PROMPT)
    caller.send(b"Red Fox\r\n")
    said += caller.expect(MENU_PROMPT)
    caller.send(b"#")
    said += caller.expect(MENU_PROMPT)
    caller.send(b"Q")
    said += caller.rest()
    return said


def http_get(port, path, head_extra=b""):
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: localhost\r\n" + head_extra + b"\r\n")
        sock.settimeout(15)
        answer = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                return answer
            if not chunk:
                return answer
            answer += chunk


class ServerCase(unittest.TestCase):
    settings = {}
    lists = {}

    @classmethod
    def setUpClass(cls):
        cls.server = XarnServer.configured(SOURCE_DIR, BINARY_DIR, cls.settings, cls.lists)
        cls.prepare()
        cls.server.start()

    @classmethod
    def prepare(cls):
        pass

    def setUp(self):
        self.server.wait_all_nodes_free()

    @classmethod
    def tearDownClass(cls):
        failure = cls.server.stop()
        cls.server.remove()
        if failure:
            raise AssertionError(failure)


class PlainListener(ServerCase):
    def test_a_web_caller_gets_byte_for_byte_what_a_telnet_caller_gets(self):
        telnet = TelnetCaller(self.server.telnet_port)
        by_telnet = walk_through(telnet)
        telnet.close()
        self.server.wait_for_log("Logout")
        for subprotocol in ["telnet", "binary", "plain"]:
            with self.subTest(subprotocol=subprotocol):
                web = WebCaller(self.server.web_port, subprotocol=subprotocol)
                self.assertEqual(web.ws.subprotocol, subprotocol)
                self.assertEqual(walk_through(web), by_telnet)
                web.close()
        self.server.wait_for_log("Connect Player via WebSocket", times=3)

    def test_the_page_and_its_scripts_are_served_and_nothing_else(self):
        cases = [
            (b"GET / HTTP/1.1", b"200 OK", b"text/html", b"xterm.js"),
            (b"GET /terminal.js HTTP/1.1", b"200 OK", b"text/javascript", b"WebSocket"),
            (b"GET /xterm.js HTTP/1.1", b"200 OK", b"text/javascript", b"Terminal"),
            (b"GET /xterm.css HTTP/1.1", b"200 OK", b"text/css", b".xterm"),
            (b"GET /../../etc/passwd HTTP/1.1", b"404 Not Found", b"text/plain", b""),
            (b"GET /index.html?x=1 HTTP/1.1", b"404 Not Found", b"text/plain", b""),
            (b"GET /terminal/ HTTP/1.1", b"404 Not Found", b"text/plain", b""),
            (b"POST / HTTP/1.1", b"405 Method Not Allowed", b"text/plain", b""),
            (b"GET / HTTP/2.0", b"400 Bad Request", b"text/plain", b""),
            (b"GET / HTTP/1.1\r\nX: \x00", b"400 Bad Request", b"text/plain", b""),
        ]
        connects = self.server.log().count("Connect Player")
        for request, status, kind, body in cases:
            with self.subTest(request=request):
                with socket.create_connection(("127.0.0.1", self.server.web_port)) as sock:
                    sock.sendall(request + b"\r\nHost: localhost\r\n\r\n")
                    sock.settimeout(15)
                    answer = b""
                    while chunk := sock.recv(65536):
                        answer += chunk
                head, _, content = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 " + status), head)
                self.assertIn(b"Content-Type: " + kind, head)
                self.assertIn(b"Content-Length: %d" % len(content), head)
                self.assertIn(body, content)
        self.assertEqual(self.server.log().count("Connect Player"), connects, "a page request took a node")


class Admission(ServerCase):
    """A web caller is admitted or refused as a Telnet caller is, on his own address."""
    settings = {"NodeMax": 2, "LimitIP": "T"}
    lists = {"Banned": ["127.0.0.9"]}

    def refusal(self, source):
        web = WebCaller(self.server.web_port, source=source)
        try:
            return web.rest()
        finally:
            web.close()

    def answered(self, caller):
        caller.expect(TELNET_PROBE)
        caller.send(b"\xff\xfc\xf6")
        return caller

    def test_a_banned_address_is_refused(self):
        web = self.answered(WebCaller(self.server.web_port, source="127.0.0.9"))
        self.assertIn(b"Access denied!", web.rest())
        web.close()
        self.server.wait_for_log(", 127.0.0.9).")
        self.assertIn("Banned source IP (Node ", self.server.log())

    def test_a_second_caller_from_one_address_is_refused(self):
        telnet = self.answered(TelnetCaller(self.server.telnet_port, source="127.0.0.7"))
        telnet.expect(NAME_PROMPT)
        web = self.answered(WebCaller(self.server.web_port, source="127.0.0.7"))
        self.assertIn(b"Only one connection is allowed for a single IP address.", web.rest())
        web.close()
        telnet.close()
        self.server.wait_for_log("Attempted second connection for active IP")

    def test_a_full_server_says_so_in_words(self):
        holders = [self.answered(TelnetCaller(self.server.telnet_port, source="127.0.0.%d" % (20 + n)))
                   for n in range(2)]
        for holder in holders:
            holder.expect(NAME_PROMPT)
        web = WebCaller(self.server.web_port, source="127.0.0.30")
        self.assertEqual(web.rest(), b"\0Game server is currently full.")
        web.close()
        for holder in holders:
            holder.close()
        self.server.wait_for_log("Logout", times=self.server.log().count("Connect Player"))


class TlsListener(ServerCase):
    """With a certificate and key the listener speaks TLS only."""

    @classmethod
    def prepare(cls):
        certificate, key = xarn_web.self_signed_certificate(cls.server.dir)
        cls.server.set("WebCertificate", certificate)
        cls.server.set("WebKey", key)

    def test_a_wss_caller_gets_what_a_telnet_caller_gets(self):
        telnet = TelnetCaller(self.server.telnet_port)
        by_telnet = walk_through(telnet)
        telnet.close()
        web = WebCaller(self.server.web_port, tls=True)
        self.assertEqual(walk_through(web), by_telnet)
        web.close()
        self.server.wait_for_log("Connect Player via WebSocket TLS")

    def test_plain_http_on_the_tls_port_is_refused_and_logged(self):
        self.assertNotIn(b"200 OK", http_get(self.server.web_port, b"/"))
        self.server.wait_for_log("TLS handshake failed")


class DualStackListener(ServerCase):
    """A server on every address listens for browsers on IPv6 and IPv4 alike."""
    settings = {"AddrMode": "2"}

    def test_callers_of_both_families_are_served(self):
        for source in ["127.0.0.1", "::1"]:
            with self.subTest(source=source):
                web = WebCaller(self.server.web_port, source=source)
                web.expect(TELNET_PROBE)
                web.send(b"\xff\xfc\xf6")
                web.expect(NAME_PROMPT)
                web.close()
        self.server.wait_for_log("IP: ::1")


class ForwardedFor(ServerCase):
    """Behind a reverse proxy: the caller is who a trusted proxy says he is,
    and bans and the one-caller-per-address rule judge that address."""
    settings = {"LimitIP": "T"}
    lists = {"TrustedProxies": ["127.0.0.5"], "Banned": ["198.51.100.66"]}

    def proxied(self, forwarded, source="127.0.0.5"):
        web = WebCaller(self.server.web_port, source=source, headers={"X-Forwarded-For": forwarded})
        web.expect(TELNET_PROBE)
        web.send(b"\xff\xfc\xf6")
        return web

    def test_a_trusted_proxy_names_the_caller(self):
        web = self.proxied("10.9.9.9, 203.0.113.50")
        web.expect(NAME_PROMPT)
        self.server.wait_for_log("IP: 203.0.113.50")
        self.assertRegex(self.server.log(), r"IP: 203\.0\.113\.50 +Connect Player via WebSocket")
        web.close()
        self.server.wait_all_nodes_free()
        self.assertNotIn("ended without a WebSocket close", self.server.log(), "a caller's own close taken for a cut")

    def test_bans_and_the_address_limit_judge_the_forwarded_address(self):
        banned = self.proxied("198.51.100.66")
        self.assertIn(b"Access denied!", banned.rest())
        banned.close()
        first = self.proxied("203.0.113.51")
        first.expect(NAME_PROMPT)
        second = self.proxied("203.0.113.51")
        self.assertIn(b"Only one connection is allowed", second.rest())
        second.close()
        first.close()

    def test_others_are_judged_on_their_own_address_and_told_of_once(self):
        for _ in range(2):
            web = self.proxied("203.0.113.52", source="127.0.0.6")
            web.expect(NAME_PROMPT)
            web.close()
        self.server.wait_for_log("IP: 127.0.0.6", times=2)
        self.assertNotIn("203.0.113.52", self.server.log())
        self.assertEqual(self.server.log().count("X-Forwarded-For from 127.0.0.6 ignored: not a trusted proxy."), 1)

    def test_a_trusted_load_balancers_proxy_header_names_the_caller(self):
        for caller, told in (("203.0.113.60", NAME_PROMPT), ("198.51.100.66", b"Access denied!")):
            header = b"PROXY TCP4 %s 127.0.0.1 40000 8023\r\n" % caller.encode()
            web = WebCaller(self.server.web_port, source="127.0.0.5", preamble=header)
            web.expect(TELNET_PROBE)
            web.send(b"\xff\xfc\xf6")
            self.assertIn(told, web.expect(told) if told == NAME_PROMPT else web.rest())
            web.close()
        self.assertRegex(self.server.log(), r"IP: 203\.0\.113\.60 +Connect Player via WebSocket")

    def test_a_trusted_proxy_that_names_no_address_is_refused(self):
        with self.assertRaises(Exception):
            WebCaller(self.server.web_port, source="127.0.0.5", headers={"X-Forwarded-For": "unknown"})
        self.server.wait_for_log("an X-Forwarded-For that names no address")


class BadInput(ServerCase):
    """Nothing a caller sends stalls the server or keeps a node: each fault
    is logged in one line, and callers after it are served."""

    def raw(self, data):
        sock = socket.create_connection(("127.0.0.1", self.server.web_port))
        sock.sendall(data)
        return sock

    def upgraded(self):
        web = WebCaller(self.server.web_port)
        web.expect(TELNET_PROBE)
        return web

    def assert_still_serving(self):
        web = self.upgraded()
        web.send(b"\xff\xfc\xf6")
        web.expect(NAME_PROMPT)
        web.close()

    def test_a_request_head_that_never_ends_is_dropped_after_its_time(self):
        sock = self.raw(b"GET / HTTP/1.1\r\nHost: x\r\n")
        sock.settimeout(30)
        self.assertEqual(sock.recv(100), b"")
        sock.close()
        self.server.wait_for_log("did not send its request in time")
        self.assert_still_serving()

    def test_a_huge_head_is_refused(self):
        sock = self.raw(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20000)
        sock.settimeout(15)
        self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 400"))
        sock.close()
        self.server.wait_for_log("a request head longer than 8192 bytes")

    def test_frames_that_are_no_keystrokes_end_the_caller_and_free_his_node(self):
        cases = [
            ("oversized frame", b"x" * (200 * 1024), "closed (1009"),
            ("text frame", "hello", "sent a text frame"),
        ]
        for name, frame, logged in cases:
            with self.subTest(name):
                logouts = self.server.log().count("Logout")
                web = self.upgraded()
                try:
                    web.send(frame)
                except websockets.ConnectionClosed:
                    pass  # closed by the server while it was still sending
                web.rest()
                web.close()
                self.server.wait_for_log(logged)
                self.server.wait_for_log("Logout", times=logouts + 1)
        self.assert_still_serving()

    def test_fragmented_messages_and_a_ping_flood_are_taken_in_stride(self):
        web = self.upgraded()
        web.send(iter([b"\xff\xfc", b"\xf6"]))
        web.expect(NAME_PROMPT)

        async def flood():
            for number in range(2000):
                await web.ws.ping(b"%d" % number)
        web.loop.run_until_complete(flood())
        web.send(iter([b"Frag", b"mented Fox", b"\r\n"]))
        web.expect(MENU_PROMPT)
        web.close()
        self.server.wait_for_log("Name Fragmented Fox")

    def test_a_close_in_mid_frame_frees_the_node(self):
        logouts = self.server.log().count("Logout")
        web = self.upgraded()
        # A masked binary frame that says 1000 bytes follow, and three of them.
        web.ws.transport.write(b"\x82\xfe\x03\xe8" + b"\x01\x02\x03\x04" + b"abc")
        web.ws.transport.abort()
        # Cut off with its frame unfinished: noticed at once, or when the wait
        # for the rest of the frame runs out.
        xarn_web.wait_for(lambda: "ended without a WebSocket close" in self.server.log() or
                          "Timeout when reading data" in self.server.log(),
                          lambda: "the cut in the log:\n" + self.server.log())
        self.server.wait_for_log("Logout", times=logouts + 1)
        web.close()
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
