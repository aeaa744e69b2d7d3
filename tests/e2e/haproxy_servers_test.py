#!/usr/bin/env python3
"""Two whole XARN servers behind a real HAProxy, with the configuration we ship
(data/haproxy/xarn.cfg). Each server runs in a network namespace of its own,
joined by a veth pair to a third namespace where HAProxy and the callers are;
the callers take their source addresses from a range on that namespace's
loopback. Nothing is added to the machine's own interfaces.

Each server has a store and a server directory of its own. The names a running
server holds to be found (its instance lock, its message sockets) are abstract
Unix sockets, which belong to a network namespace: so the two servers do not
see each other, and `xarn SHUTDOWN` run in one namespace stops that one alone.

Usage: haproxy_servers_test.py SOURCE_DIR BUILD_DIR
Exit 77 (skipped) only where this machine cannot make network namespaces.
"""
import asyncio
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SOURCE, BUILD = sys.argv[1], sys.argv[2]
XARN = os.path.join(BUILD, "bin", "xarn")
XARNREG = os.path.join(BUILD, "bin", "xarnreg")
GAME_PROGRAMS = os.path.join(BUILD, "game")
PRODUCT = "Software\\Quenmark\\Vantrel Game Server"
CONFIG = PRODUCT + "\\Configuration"
BANNED = PRODUCT + "\\Domains\\Banned"
TRUSTED = PRODUCT + "\\Domains\\TrustedProxies"

PREFIX = "xhap"  # namespaces of this test: PREFIX<pid><role>
TAG = f"{PREFIX}{os.getpid()}"
FRONT = TAG + "f"
FRONT_ADDRESS = "192.0.2.1"  # where HAProxy listens for callers
PORT = 2323
CALLERS = [f"198.51.100.{n}" for n in range(1, 151)]  # 150 callers, one address each
LATE_CALLERS = [f"198.51.101.{n}" for n in range(1, 21)]  # after one server has gone
BANNED_CALLER = "198.51.102.66"
TWICE_CALLER = "198.51.102.77"  # calls more than once, against LimitIP
NEWCOMER = "198.51.102.88"  # calls while one server refuses logins
FRONT_ADDRESS6 = "2001:db8::1"  # HAProxy listens on both families, as shipped
CALLER6 = "2001:db8:100::7"
BANNED6 = "2001:db8:bad::66"  # in a banned range written as a prefix
BANNED6_RANGE = "2001:db8:bad::/48"
PROMPT = b"Please enter your name"
CLONE_NEWNET = 0x40000000


def skip(why):
    print(f"SKIPPED: this machine cannot make network namespaces: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"FAILED: {why}")
    raise AssertionError(why)


def run(*command, check=True, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=30, **options)
    if check and result.returncode != 0:
        fail(f"{' '.join(command)} ended with {result.returncode}: {result.stdout}{result.stderr}")
    return result


def wait_for(what, test, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = test()
        if result:
            return result
        time.sleep(step)
    fail(f"{what} (waited {seconds} s)")


def remove_stale_namespaces():
    """Namespaces left by a run that was killed outright (its pid is gone),
    with the servers and proxy still running in them."""
    for name in run("ip", "netns", "list", check=False).stdout.split():
        found = re.fullmatch(PREFIX + r"(\d+)[fab]", name)
        if found and not os.path.exists(f"/proc/{found.group(1)}"):
            for pid in run("ip", "netns", "pids", name, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run("ip", "netns", "del", name, check=False)


def enter_namespace(path):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            fail(f"cannot enter {path}: {os.strerror(ctypes.get_errno())}")
    finally:
        os.close(fd)


class Server:
    """A whole XARN server in a namespace of its own, behind the front's veth."""

    def __init__(self, work, role, subnet):
        self.name = "xarn" + role
        self.namespace = TAG + role
        self.address = f"10.26.{subnet}.2"
        self.proxy_side = f"10.26.{subnet}.1"  # the front's end: the servers see HAProxy there
        self.operator = f"10.26.{subnet}.9"  # an administrator beside the proxy, calling the admin port
        self.root = os.path.join(work, role)
        self.store = os.path.join(self.root, "registry.db")
        self.output = os.path.join(self.root, "server.out")
        self.process = None
        run("ip", "netns", "add", self.namespace)
        run("ip", "-n", self.namespace, "link", "set", "lo", "up")
        outside, inside = f"{TAG}{role}0"[-15:], f"{TAG}{role}1"[-15:]
        run("ip", "-n", FRONT, "link", "add", outside, "type", "veth", "peer", "name", inside, "netns", self.namespace)
        run("ip", "-n", FRONT, "addr", "add", self.proxy_side + "/24", "dev", outside)
        run("ip", "-n", FRONT, "addr", "add", self.operator + "/24", "dev", outside)
        run("ip", "-n", FRONT, "link", "set", outside, "up")
        run("ip", "-n", self.namespace, "addr", "add", self.address + "/24", "dev", inside)
        run("ip", "-n", self.namespace, "link", "set", inside, "up")

    def reg(self, *arguments, **options):
        return run(XARNREG, *arguments, env=dict(os.environ, XARN_REGISTRY=self.store), **options)

    def configure(self):
        game_dir = os.path.join(self.root, "GAME")
        game = os.path.join(self.root, "games", "vantrel")
        os.makedirs(game)
        os.makedirs(os.path.join(self.root, "DescFile"))
        shutil.copytree(GAME_PROGRAMS, game_dir)
        shutil.copy(os.path.join(SOURCE, "data", "demo", "Vantrel.txt"), os.path.join(self.root, "DescFile"))
        run(os.path.join(game_dir, "UNIFORGE.EXE"), "DATA=" + game, "DESC=Vantrel")
        for name, value in [("Installed", "T"), ("ServerRoot", self.root), ("Port", str(PORT)), ("AdminPort", "2003"),
                            ("AddrMode", "2"), ("LoadOnStart", "T"), ("Log", "T"), ("NodeMax", "100"),
                            ("LimitIP", "T")]:
            self.reg("set", CONFIG, name, value)
        games = PRODUCT + "\\Games\\A"
        for name, value in [("Deleted", "F"), ("Active", "T"), ("Directory", game), ("Title", "Vantrel"),
                            ("Description", "Vantrel.txt")]:
            self.reg("set", games, name, value)
        self.reg("set", TRUSTED, "0", self.proxy_side)

    def start(self):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment.update(XARN_REGISTRY=self.store, QT_QPA_PLATFORM="offscreen",
                           XARN_REBOOT_COMMAND="echo This test does not reboot the machine.")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(["ip", "netns", "exec", self.namespace, XARN], cwd=self.root,
                                            env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(f"{self.name} to listen for players (see {self.output})",
                 lambda: self.alive() and "Listening for player connections" in self.output_text(), 60)

    def alive(self):
        if self.process.poll() is not None:
            fail(f"{self.name} ended with {self.process.returncode}; see {self.output}")
        return True

    def output_text(self):
        with open(self.output, errors="replace") as out:
            return out.read()

    def log(self):
        """The server's log file, where each node's connects and refusals are."""
        try:
            with open(os.path.join(self.root, "XARN.LOG"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def shutdown(self):
        """Stops this server the operator's way, from inside its namespace."""
        run("ip", "netns", "exec", self.namespace, XARN, "SHUTDOWN",
            env=dict(os.environ, XARN_REGISTRY=self.store, QT_QPA_PLATFORM="offscreen"))
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            fail(f"{self.name} did not end within 60 s of SHUTDOWN")
        if self.process.returncode != 0:
            fail(f"{self.name} ended with {self.process.returncode} after SHUTDOWN; see {self.output}")

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(20)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        if self.process:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)  # the alien servers it started, if any are left
            except ProcessLookupError:
                pass
            self.process.wait()

    def logged(self, address, text):
        return any(address in line and text in line for line in self.log().splitlines())

    def connected(self):
        """The callers' addresses this server logged a connect for."""
        return re.findall(r"IP: (\S+) +Connect Player", self.log())


class Proxy:
    def __init__(self, work, servers):
        self.socket = os.path.join(work, "haproxy.sock")
        with open(os.path.join(SOURCE, "data", "haproxy", "xarn.cfg")) as shipped:
            text = shipped.read()
        # The shipped file with the test's addresses, no syslog, quicker checks
        # and a socket to ask for the servers' states.
        text = re.sub(r"^\s*log .*\n", "", text, flags=re.M)
        text = text.replace("global\n", f"global\n    stats socket {self.socket} level admin\n", 1)
        text = re.sub(r"bind :::\d+ v4v6", f"bind :::{PORT} v4v6", text)
        text = re.sub(r"inter \d+s", "inter 300ms", text)
        text = re.sub(r"^\s*server .*\n", "", text, flags=re.M)
        text += "".join(f"    server {s.name} {s.address}:{PORT}\n" for s in servers)
        self.config = os.path.join(work, "haproxy.cfg")
        with open(self.config, "w") as out:
            out.write(text)
        self.output = open(os.path.join(work, "haproxy.out"), "w")
        run("haproxy", "-c", "-f", self.config)
        self.process = subprocess.Popen(["haproxy", "-db", "-f", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)

    def states(self):
        """Each server's health as HAProxy sees it: UP, DOWN, ..."""
        return {name: row["status"] for name, row in self.rows().items()}

    def sessions(self, now=False):
        """How many calls HAProxy has handed to each server, or (now) holds
        open to it; its checks not counted."""
        return {name: int(row["scur" if now else "stot"]) for name, row in self.rows().items()}

    def rows(self):
        try:
            with socket.socket(socket.AF_UNIX) as asker:
                asker.settimeout(5)
                asker.connect(self.socket)
                asker.sendall(b"show stat\n")
                answer = b""
                while chunk := asker.recv(65536):
                    answer += chunk
        except OSError:
            return {}
        lines = answer.decode().splitlines()
        if not lines or not lines[0].startswith("# "):
            return {}
        header = lines[0][2:].split(",")
        rows = [dict(zip(header, line.split(","))) for line in lines[1:] if line]
        return {row["svname"]: row for row in rows if row["pxname"] == "xarn_servers"}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


class Caller:
    """A Telnet caller from an address of his own; admitted once he is asked his name."""

    def __init__(self, address, host=FRONT_ADDRESS, port=PORT):
        self.address, self.host, self.port, self.reader, self.writer = address, host, port, None, None
        self.received = b""

    async def call(self, seconds=20):
        self.reader, self.writer = await asyncio.wait_for(
            asyncio.open_connection(self.host, self.port, local_addr=(self.address, 0)), seconds)
        answered = False
        end = time.monotonic() + seconds
        while PROMPT not in self.received:
            left = end - time.monotonic()
            if left <= 0:
                fail(f"{self.address}: neither asked his name nor refused within {seconds} s: {self.received!r}")
            chunk = await asyncio.wait_for(self.reader.read(4096), left)
            if not chunk:
                self.close()
                return False  # refused: what he was told is in self.received
            self.received += chunk
            if not answered and b"\xff\xfd\xf6" in self.received:
                self.writer.write(b"\xff\xfc\x06")  # IAC WONT TIMING-MARK: a Telnet client
                answered = True
        return True

    async def expect(self, text, seconds=10):
        """Sends what is given, then reads until the text comes."""
        start = len(self.received)
        end = time.monotonic() + seconds
        while text not in self.received[start:]:
            left = end - time.monotonic()
            if left <= 0:
                fail(f"{self.address} waited {seconds} s for {text!r}; got {self.received[start:]!r}")
            chunk = await asyncio.wait_for(self.reader.read(4096), left)
            if not chunk:
                fail(f"{self.address}'s call ended while he waited for {text!r}: {self.received[start:]!r}")
            self.received += chunk

    async def answer(self, keys, text):
        self.writer.write(keys)
        await self.expect(text)

    async def ended(self):
        """Returns once the server (or the proxy for it) has closed his call."""
        try:
            while await self.reader.read(4096):
                pass
        except ConnectionError:
            pass

    def refusal(self):
        return self.received.decode("latin-1")

    def close(self):
        if self.writer:
            self.writer.close()


def spread(servers, addresses):
    where = {}
    for server in servers:
        for address in server.connected():
            if address in addresses:
                where.setdefault(address, []).append(server.name)
    return where


async def scenario(servers, proxy_process):
    a, b = servers

    async def call_all(addresses):
        callers = [Caller(address) for address in addresses]
        results = await asyncio.gather(*(c.call() for c in callers))
        refused = [c for c, admitted in zip(callers, results) if not admitted]
        if refused:
            fail(f"{len(refused)} callers were refused, first {refused[0].address}: {refused[0].refusal()!r}")
        return callers

    # 150 callers at once, spread over both servers.
    callers = await call_all(CALLERS)
    where = wait_for("each server to log its callers' connects",
                     lambda: (lambda w: w if len(w) == len(CALLERS) else None)(spread(servers, set(CALLERS))), 10)
    doubled = {address: names for address, names in where.items() if len(names) != 1}
    if doubled:
        fail(f"callers logged by more or fewer than one server: {doubled}")
    counts = {s.name: sum(1 for names in where.values() if names == [s.name]) for s in servers}
    print(f"150 callers, each seen by his own address: {counts}")
    if min(counts.values()) < 50:
        fail(f"leastconn should spread 150 callers about evenly: {counts}")

    # The banned address, the same on both stores, is refused by whichever
    # server he reaches; he calls until he has met both.
    def met():
        return {s.name for s in servers if s.logged(BANNED_CALLER, "Banned source IP")}
    for _ in range(8):
        banned = Caller(BANNED_CALLER)
        if await banned.call():
            fail("the banned caller was admitted")
        if "Access denied!" not in banned.refusal():
            fail(f"the banned caller was refused with other words: {banned.refusal()!r}")
        if met() == {a.name, b.name}:
            break
    wait_for(f"both servers to log the banned caller's refusal (logged by {met()})",
             lambda: met() == {a.name, b.name}, 5)
    print("the banned caller was refused by both servers")

    # LimitIP holds on each server, not across them: the address is
    # admitted once by each, then refused wherever he lands.
    held = []
    for _ in range(8):
        twice = Caller(TWICE_CALLER)
        if await twice.call():
            held.append(twice)
        elif b"Only one connection is allowed" not in twice.received:
            fail(f"a second call from one address was refused with other words: {twice.refusal()!r}")
        if len(held) == 2:
            break
    admitted_by = sorted(spread(servers, {TWICE_CALLER}).get(TWICE_CALLER, []))
    if admitted_by != sorted([a.name, b.name]):
        fail(f"one address should be admitted once by each server, not by {admitted_by}")
    for _ in range(2):
        again = Caller(TWICE_CALLER)
        if await again.call():
            fail("a third call from one address was admitted while he is on both servers")
        if b"Only one connection is allowed" not in again.received:
            fail(f"the third call was refused with other words: {again.refusal()!r}")
    for each in held:
        each.close()
    print("LimitIP held on each server")

    # An IPv6 caller, through the proxy's IPv6 side, is seen and judged by his
    # own address: admitted, or refused by a banned range.
    six = Caller(CALLER6, FRONT_ADDRESS6)
    if not await six.call():
        fail(f"the IPv6 caller was refused: {six.refusal()!r}")
    wait_for("a server to log the IPv6 caller's own address",
             lambda: any(s.logged(CALLER6, "Connect Player") for s in servers), 5)
    six.close()
    banned6 = Caller(BANNED6, FRONT_ADDRESS6)
    if await banned6.call() or "Access denied!" not in banned6.refusal():
        fail(f"the caller in the banned IPv6 range was not refused: {banned6.refusal()!r}")
    wait_for("a server to log the IPv6 ban", lambda: any(s.logged(BANNED6, "Banned source IP") for s in servers), 5)
    print("IPv6 callers were seen and judged by their own addresses")

    # An operator disables logins on the first server: the health checks take
    # it out of the rotation while its callers play on, and a new caller goes
    # to the other; enabled again, it is back.
    async def wait_state(server, state):
        await asyncio.get_running_loop().run_in_executor(
            None, lambda: wait_for(f"HAProxy to see {server.name} {state}",
                                   lambda: proxy_process.states().get(server.name, "").startswith(state), 15))

    operator = Caller(a.operator, a.address, 2003)
    if not await operator.call():
        fail(f"the operator was refused on {a.name}'s admin port: {operator.refusal()!r}")
    await operator.answer(b"Operator\r", b"Enter admin password")
    await operator.answer(b"qorvu\r", b"<@> Admins online")
    await operator.answer(b"*", b"<3> Disable Logins")
    await operator.answer(b"3", b"Logins are disabled")
    await wait_state(a, "DOWN")
    before_b = proxy_process.sessions()[b.name]
    newcomer = Caller(NEWCOMER)
    if not await newcomer.call():
        fail(f"a new caller was refused while {b.name} takes logins: {newcomer.refusal()!r}")
    if proxy_process.sessions()[b.name] != before_b + 1 or not b.logged(NEWCOMER, "Connect Player"):
        fail(f"a new caller did not go to {b.name} while {a.name} refused logins")
    newcomer.close()
    await operator.answer(b"3", b"Logins are enabled")
    await wait_state(a, "UP")
    operator.close()
    print(f"{a.name} left the rotation while its logins were disabled and came back")

    # One server is stopped the operator's way: the calls of its callers end
    # and their nodes are released, the others' calls go on, the proxy takes
    # it out of the rotation and new callers all go to the other.
    on_b = {address for address, names in spread(servers, set(CALLERS)).items() if names == [b.name]}
    count_b = proxy_process.sessions(now=True)[b.name]
    watches = {asyncio.ensure_future(c.ended()): c for c in callers}
    await asyncio.get_running_loop().run_in_executor(None, b.shutdown)
    ended, end = set(), time.monotonic() + 15
    while len(ended) < count_b and time.monotonic() < end:
        done, _ = await asyncio.wait(set(watches) - ended, timeout=end - time.monotonic(),
                                     return_when=asyncio.FIRST_COMPLETED)
        ended |= done
    await asyncio.sleep(0.5)  # a call of the other server's that ended as well would show by now
    ended = {watches[w].address for w in watches if w.done()}
    for watch in watches:
        watch.cancel()
    if len(ended) != count_b:
        fail(f"{len(ended)} calls ended when {b.name}, with {count_b} callers, stopped")
    if ended != on_b:
        fail(f"the calls that ended are not {b.name}'s: {sorted(ended ^ on_b)[:5]}...")
    kept = [address for address in on_b if not b.logged(address, "Logout")]
    if kept:
        fail(f"{b.name} logged no logout for {len(kept)} of its callers, first {kept[0]}")
    print(f"{b.name} stopped: the calls of its {count_b} callers ended and their nodes were released")
    await wait_state(b, "DOWN")
    late = await call_all(LATE_CALLERS)
    wait_for(f"{a.name} to log the late callers' connects",
             lambda: len(spread([a], set(LATE_CALLERS))) == len(LATE_CALLERS), 10)
    print(f"the {len(LATE_CALLERS)} late callers all went to {a.name}")
    for each in callers + late:
        each.close()


def main():
    if os.geteuid() != 0:
        skip(f"network namespaces need root (running as uid {os.geteuid()})")
    if not shutil.which("ip"):
        skip("ip (iproute2) is not installed (scripts/setup.sh installs it)")
    if not shutil.which("haproxy"):
        fail("haproxy is not installed (scripts/setup.sh installs it)")
    for program in (XARN, XARNREG, os.path.join(GAME_PROGRAMS, "UNIFORGE.EXE")):
        if not os.path.exists(program):
            fail(f"{program} is missing: build the project first")
    remove_stale_namespaces()
    probe = subprocess.run(["ip", "netns", "add", FRONT], capture_output=True, text=True)
    if probe.returncode != 0:
        skip(f"ip netns add: {probe.stderr.strip()}")
    home = open("/proc/self/ns/net")
    work = tempfile.mkdtemp(prefix="xarn-haproxy-")
    servers, proxy_process, started, passed = [], None, time.monotonic(), False
    try:
        run("ip", "-n", FRONT, "link", "set", "lo", "up")
        run("ip", "-n", FRONT, "addr", "add", FRONT_ADDRESS + "/32", "dev", "lo")
        # Whole ranges on loopback: every address in them is the front's own,
        # so each caller binds one of his own.
        for net in ("198.51.100.0/24", "198.51.101.0/24", "198.51.102.0/24"):
            run("ip", "-n", FRONT, "addr", "add", net, "dev", "lo")
        for address in (FRONT_ADDRESS6, CALLER6, BANNED6):
            run("ip", "-n", FRONT, "addr", "add", address + "/128", "dev", "lo", "nodad")
        for role, subnet in (("a", 1), ("b", 2)):
            servers.append(Server(work, role, subnet))
        a, b = servers
        for server in servers:
            server.configure()
        # One ban list for both: the first store's, carried to the second as
        # an operator does it.
        a.reg("set", BANNED, "0", BANNED_CALLER)
        a.reg("set", BANNED, "1", BANNED6_RANGE)
        b.reg("set", BANNED, "0", "203.0.113.9")  # a stale ban the import must lift
        exported = a.reg("export", "--replace", BANNED).stdout
        b.reg("import", "-", input=exported)
        if b.reg("list", BANNED).stdout != a.reg("list", BANNED).stdout:
            fail("the second store's ban list differs from the first's after the import")
        for server in servers:
            server.start()
        enter_namespace(f"/run/netns/{FRONT}")
        proxy_process = Proxy(work, servers)
        wait_for("HAProxy to find both servers up",
                 lambda: all(proxy_process.states().get(s.name, "").startswith("UP") for s in servers), 20)
        asyncio.run(scenario(servers, proxy_process))
        print(f"PASSED in {time.monotonic() - started:.1f} s")
        passed = True
    except BaseException:
        for server in servers:
            if os.path.exists(server.output):
                print(f"--- {server.name}'s output and log (last 30 lines each):")
                print("\n".join(server.output_text().splitlines()[-30:]))
                print("\n".join(server.log().splitlines()[-30:]))
        print(f"The servers' directories, logs and HAProxy's configuration are kept in {work}")
        raise
    finally:
        if proxy_process:
            proxy_process.stop()
        for server in servers:
            server.stop()
        ctypes.CDLL(None).setns(home.fileno(), CLONE_NEWNET)
        home.close()
        for namespace in (TAG + "a", TAG + "b", FRONT):
            run("ip", "netns", "del", namespace, check=False)
        if passed:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    # ctest's time-out and Ctrl-C end the run through the clean-up above.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
    main()
