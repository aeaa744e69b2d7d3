"""A real XARN server for the browser listener's tests, on a store and a
server directory of their own (the stand-in games, one demo game "A"), with
its Telnet and web ports on free loopback ports; and the clients that call it:
a raw Telnet caller and a WebSocket caller that tunnels the same stream."""

import asyncio
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

import websockets

CONFIG = r"Software\Quenmark\Vantrel Game Server\Configuration"
GAMES = r"Software\Quenmark\Vantrel Game Server\Games"
DOMAINS = r"Software\Quenmark\Vantrel Game Server\Domains"

TELNET_PROBE = b"\0\xff\xfd\xf6"
NAME_PROMPT = b"Please enter your name (ENTER for none): "
MENU_PROMPT = b"Selection (? for menu): "


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, what, timeout=20.0):
    """what: words, or a function that gives them when the time is up."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(0.02)


def self_signed_certificate(directory):
    """A certificate for localhost and its key, made here; their paths."""
    certificate = os.path.join(directory, "web.crt")
    key = os.path.join(directory, "web.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", certificate], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return certificate, key


class XarnServer:
    @classmethod
    def configured(cls, source_dir, binary_dir, settings=None, lists=None):
        """A server not yet started, with these settings and address lists stored."""
        server = cls(source_dir, binary_dir)
        for name, value in (settings or {}).items():
            server.set(name, value)
        for name, entries in (lists or {}).items():
            server.set_list(name, entries)
        return server

    def __init__(self, source_dir, binary_dir):
        self.binary_dir = binary_dir
        self.dir = tempfile.mkdtemp(prefix="xarn-web-")
        self.root = os.path.join(self.dir, "root")
        self.store = os.path.join(self.dir, "registry.db")
        game_programs = os.path.join(self.root, "GAME")
        shutil.copytree(os.path.join(binary_dir, "game"), game_programs)
        os.makedirs(os.path.join(self.root, "DescFile"))
        shutil.copy(os.path.join(source_dir, "data", "demo", "Vantrel.txt"), os.path.join(self.root, "DescFile"))
        self.game_dir = os.path.join(self.root, "games", "vantrel")
        os.makedirs(self.game_dir)
        subprocess.run([os.path.join(game_programs, "UNIFORGE.EXE"), "DATA=" + self.game_dir, "DESC=Vantrel"],
                       check=True, stdout=subprocess.DEVNULL, env=self.environment())
        self.telnet_port = free_port()
        self.web_port = free_port()
        self.admin_port = free_port()
        for name, value in [("Installed", "T"), ("ServerRoot", self.root), ("AddrMode", "0"),
                            ("IPAddr", "127.0.0.1"), ("LocalMode", "T"), ("Port", self.telnet_port),
                            ("AdminPort", self.admin_port), ("WebPort", self.web_port), ("LoadOnStart", "T"),
                            ("Priority", "1"), ("Log", "T"), ("Timeout", "600"), ("NodeMax", "8")]:
            self.set(name, value)
        for name, value in [("Deleted", "F"), ("Active", "T"), ("Directory", self.game_dir), ("Title", "Vantrel"),
                            ("Description", "Vantrel.txt")]:
            self.reg("set", GAMES + "\\A", name, value)
        self.process = None
        self.output_file = os.path.join(self.dir, "output.txt")

    def environment(self):
        env = dict(os.environ)
        env["XARN_REGISTRY"] = os.path.join(self.dir, "registry.db")
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XARN_REBOOT_COMMAND"] = "true"
        return env

    def reg(self, *args):
        subprocess.run([os.path.join(self.binary_dir, "bin", "xarnreg")] + [str(a) for a in args], check=True,
                       env=self.environment(), stdout=subprocess.DEVNULL)

    def set(self, name, value):
        self.reg("set", CONFIG, name, value)

    def set_list(self, name, entries):
        for index, entry in enumerate(entries):
            self.reg("set", DOMAINS + "\\" + name, str(index), entry)

    def start(self, ready=b"Listening for web connections"):
        self.output = open(self.output_file, "wb")
        self.process = subprocess.Popen([os.path.join(self.binary_dir, "bin", "xarn")], cwd=self.root,
                                        env=self.environment(), stdout=self.output, stderr=subprocess.STDOUT)
        wait_for(lambda: ready in self.printed() or self.process.poll() is not None, "the web listener")
        assert self.process.poll() is None, self.printed().decode(errors="replace")

    def printed(self):
        with open(self.output_file, "rb") as printed:
            return printed.read()

    def log(self):
        try:
            with open(os.path.join(self.root, "XARN.LOG"), "rb") as log:
                return log.read().decode("cp437")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, times=1, timeout=20.0):
        wait_for(lambda: self.log().count(text) >= times, lambda: repr(text) + " in the log:\n" + self.log(), timeout)

    def wait_all_nodes_free(self):
        """Every caller who came is gone (a refused one too)."""
        def free():
            log = self.log()
            return log.count("Logout") >= log.count("Connect Player") + log.count("Connect Admin")
        wait_for(free, lambda: "every node free; the log:\n" + self.log())

    def stop(self):
        """Stops the server; the text of what went wrong, or empty text."""
        if not self.process:
            return ""
        if self.process.poll() is not None:
            self.output.close()
            return "the server ended early:\n" + self.printed().decode(errors="replace")
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "the server did not stop"
        self.output.close()
        printed = self.printed().decode(errors="replace")
        if self.process.returncode != 0 or "Sanitizer" in printed or "runtime error" in printed:
            return "the server ended badly (%d):\n%s" % (self.process.returncode, printed)
        return ""

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TelnetCaller:
    """A raw TCP caller: exactly the bytes it is given, everything it receives."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.received = b""

    def send(self, data):
        self.sock.sendall(data)

    def expect(self, wanted, timeout=15.0):
        """Everything up to and with wanted."""
        self.sock.settimeout(timeout)
        while wanted not in self.received:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection ended before %r; got %r" % (wanted, self.received))
            self.received += chunk
        at = self.received.index(wanted) + len(wanted)
        said, self.received = self.received[:at], self.received[at:]
        return said

    def rest(self, timeout=15.0):
        """Everything until the server ends the connection."""
        self.sock.settimeout(timeout)
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                said, self.received = self.received, b""
                return said
            self.received += chunk

    def close(self):
        self.sock.close()


class WebCaller:
    """A WebSocket caller tunnelling Telnet in binary frames, driven from
    plain code: each call runs the client's loop until it is done."""

    def __init__(self, port, source="127.0.0.1", tls=False, subprotocol="telnet", headers=None, preamble=b""):
        self.loop = asyncio.new_event_loop()
        ipv6 = ":" in source  # an IPv6 caller calls the IPv6 loopback
        sock = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET)
        sock.bind((source, 0))
        sock.connect(("::1" if ipv6 else "127.0.0.1", port))
        sock.sendall(preamble)  # what a load balancer sends first: a PROXY header
        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        uri = ("wss" if tls else "ws") + "://127.0.0.1:%d/" % port
        asyncio.set_event_loop(self.loop)

        async def open_connection():
            return await websockets.connect(
                uri, sock=sock, ssl=context, subprotocols=[subprotocol] if subprotocol else None,
                extra_headers=headers or {}, max_size=None, server_hostname="localhost" if tls else None)

        try:
            self.ws = self.loop.run_until_complete(open_connection())
        except BaseException:
            self.loop.close()
            raise
        self.received = b""

    def send(self, data):
        self.loop.run_until_complete(self.ws.send(data))

    def _read(self, timeout):
        message = self.loop.run_until_complete(asyncio.wait_for(self.ws.recv(), timeout))
        assert isinstance(message, bytes), "a text frame from the server: %r" % message
        self.received += message

    def expect(self, wanted, timeout=15.0):
        deadline = time.monotonic() + timeout
        while wanted not in self.received:
            try:
                self._read(max(0.01, deadline - time.monotonic()))
            except websockets.ConnectionClosed:
                raise AssertionError("connection ended before %r; got %r" % (wanted, self.received))
        at = self.received.index(wanted) + len(wanted)
        said, self.received = self.received[:at], self.received[at:]
        return said

    def rest(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._read(max(0.01, deadline - time.monotonic()))
        except websockets.ConnectionClosed:
            pass
        said, self.received = self.received, b""
        return said

    def close(self):
        try:
            self.loop.run_until_complete(self.ws.close())
        finally:
            self.loop.close()
