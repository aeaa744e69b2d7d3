#!/usr/bin/env python3
"""The Debian package under a real systemd: a minimal Debian 12 tree booted
with systemd-nspawn on a network of its own (loopback only), the package
installed with dpkg, the service started, played through the system's telnet
inside the container's network, stopped, killed, purged. Once with the
tree's /etc/hosts, once without (the machine's name then resolves nowhere).

Usage: packaged_service_test.py SOURCE_DIR BUILD_DIR
Exit 77 (skipped) only where this machine cannot boot a container.
"""
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
SOURCE, BUILD = sys.argv[1], sys.argv[2]
CACHE = os.path.join(BUILD, "nspawn-cache", "bookworm")
RUN = os.path.join(BUILD, "nspawn-run")
MIRROR = "http://deb.debian.org/debian"
BASE_PACKAGES = "systemd,systemd-sysv,dbus,procps,adduser"


def skip(why):
    print(f"SKIPPED: this machine cannot boot a container: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"FAILED: {why}")
    raise AssertionError(why)


def can_boot():
    if os.geteuid() != 0:
        skip("booting a container needs root (running as uid %d)" % os.geteuid())
    for tool in ("systemd-nspawn", "nsenter", "debootstrap", "dpkg-deb", "telnet"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (scripts/setup.sh installs it)")
    if not (os.path.exists("/sys/fs/cgroup/cgroup.controllers") or os.path.isdir("/sys/fs/cgroup/systemd")):
        skip("no cgroup hierarchy systemd can run in at /sys/fs/cgroup")


def newest_package():
    dist = os.path.join(SOURCE, "dist")
    found = sorted((os.path.join(dist, f) for f in os.listdir(dist) if re.match(r"xarn_.*\.deb$", f))
                   if os.path.isdir(dist) else [], key=os.path.getmtime)
    if not found:
        fail("no dist/xarn_*.deb: scripts/package.sh builds it (scripts/test.sh runs it first)")
    return found[-1]


def dependency_names(deb):
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True,
                             text=True).stdout
    return sorted({part.split("|")[0].split("(")[0].strip() for part in depends.split(",") if part.strip()})


def prepare_cache(deb):
    """The Debian tree, made once; the package's dependencies added when they change."""
    if not os.path.isdir(CACHE):
        partial = CACHE + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(os.path.dirname(CACHE), exist_ok=True)
        subprocess.run(["debootstrap", "--variant=minbase", "--include=" + BASE_PACKAGES, "bookworm", partial,
                        MIRROR], check=True, stdout=subprocess.DEVNULL, timeout=900)
        os.rename(partial, CACHE)
    names = dependency_names(deb)
    mark = os.path.join(CACHE, "var", "lib", "xarn-test-dependencies")
    wanted = hashlib.sha256(" ".join(names).encode()).hexdigest()
    if os.path.exists(mark) and open(mark).read() == wanted:
        return
    subprocess.run(["systemd-nspawn", "-q", "-D", CACHE, "--register=no", "--keep-unit", "--resolv-conf=copy-host",
                    "--pipe", "--", "sh", "-c",
                    "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && "
                    "apt-get install -y -qq --no-install-recommends " + " ".join(names) + " && apt-get clean"],
                   check=True, stdout=subprocess.DEVNULL, timeout=900)
    with open(mark, "w") as out:
        out.write(wanted)


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(each) for each in listing.read().split()]
    except OSError:
        return []


def wait_for(what, test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = test()
        if result:
            return result
        time.sleep(0.5)
    fail(f"{what} (waited {seconds} s)")


class Container:
    def __init__(self, tree, name):
        self.tree, self.name = tree, name
        self.log = open(os.path.join(RUN, name + ".console"), "w")
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "-q", "-D", tree, "--boot", "--register=no", "--keep-unit", "--private-network",
             "-M", name], stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.pid = wait_for("the container's systemd to start", lambda: (children(self.nspawn.pid) or [0])[0], 30)

        def booted():
            if self.nspawn.poll() is not None:
                fail(f"systemd-nspawn ended with {self.nspawn.returncode}; see {self.log.name}")
            state = self.run(["systemctl", "is-system-running"], check=False).stdout.strip()
            return state in ("running", "degraded")
        wait_for("the container to boot", booted, 90)

    def run(self, command, check=True, timeout=120, namespaces=("-a",)):
        result = subprocess.run(["nsenter", "-t", str(self.pid), *namespaces, *command], capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            fail(f"{' '.join(command)} ended with {result.returncode}: {result.stdout}{result.stderr}")
        return result

    def show(self, *properties):
        out = self.run(["systemctl", "show", "xarn.service"] + ["--property=" + p for p in properties]).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def close(self):
        if self.nspawn.poll() is None:
            self.run(["systemctl", "poweroff"], check=False, timeout=30)
            try:
                self.nspawn.wait(60)
            except subprocess.TimeoutExpired:
                self.nspawn.kill()  # systemd-nspawn alone: it takes its container with it
                self.nspawn.wait(30)
        self.log.close()


class Telnet:
    """The system's telnet in a pseudo-terminal, inside the container's network."""

    def __init__(self, container):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("nsenter", ["nsenter", "-t", str(container.pid), "-n", "telnet", "127.0.0.1", "23"])
        self.seen = b""

    def expect(self, text, seconds=20):
        end = time.monotonic() + seconds
        while text.encode() not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                fail(f"telnet never showed {text!r}; it showed {self.seen[-600:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail(f"telnet ended before {text!r}; it showed {self.seen[-600:]!r}")
                self.seen += chunk
        at = self.seen.index(text.encode()) + len(text)
        self.seen = self.seen[at:]

    def type(self, text):
        os.write(self.fd, text.encode())

    def to_menu(self, name):
        self.expect("Please enter your name (ENTER for none): ")
        self.type(name + "\r")
        self.expect("<A> Vantrel")
        self.expect("Selection (? for menu): ")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def check_start(box):
    started = box.run(["systemctl", "start", "xarn.service"], check=False, timeout=90)
    if started.returncode != 0:
        journal = box.run(["journalctl", "-b", "--no-pager", "-n", "60"], check=False).stdout
        fail(f"systemctl start xarn.service ended with {started.returncode}: {started.stderr}\n{journal}")
    state = box.show("ActiveState", "SubState", "StatusText", "MainPID")
    if (state["ActiveState"], state["SubState"], state["StatusText"]) != ("active", "running", "Running"):
        fail(f"after systemctl start: {state}")
    return int(state["MainPID"])


def check_controller(box):
    removed = box.run(["xarnserv", "uninstall"], timeout=120).stdout
    if not removed.endswith("Service Uninstall Ok.\n"):
        fail("xarnserv uninstall of the running service: " + removed)
    state = box.show("ActiveState", "LoadState")
    if state["ActiveState"] not in ("inactive", "failed") or state["LoadState"] not in ("masked", "not-found"):
        fail(f"after xarnserv uninstall the unit is still there: {state}")
    left = box.run(["ps", "-u", "xarn", "-o", "pid=,comm="], check=False).stdout.strip()
    if left:
        fail("left running after xarnserv uninstall: " + left)
    if box.run(["systemctl", "start", "xarn.service"], check=False).returncode == 0:
        fail("systemctl start still starts the service xarnserv uninstalled")

    installed = box.run(["xarnserv", "install"], timeout=120).stdout
    if not installed.endswith("Install Ok.\n"):
        fail("xarnserv install after the uninstall: " + installed)
    verified = box.run(["systemd-analyze", "verify", "/etc/systemd/system/xarn.service"], check=False)
    if verified.returncode != 0:
        fail("the unit xarnserv wrote does not verify: " + verified.stdout + verified.stderr)
    check_start(box)
    caller = Telnet(box)
    try:
        caller.to_menu("Green Elk")
        caller.type("A")
        caller.expect("Welcome to Vantrel, Green Elk!")
    finally:
        caller.close()


def check_package(deb, with_hosts):
    name = "xarntest%d%s" % (os.getpid(), "h" if with_hosts else "n")
    tree = os.path.join(RUN, name)
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["cp", "-a", "--reflink=auto", CACHE, tree], check=True)
    # debootstrap's tree has no /etc/hosts of its own: one variant gets the
    # usual one, the other none, as many containers and cloud images have.
    hosts = os.path.join(tree, "etc", "hosts")
    if with_hosts:
        if not os.path.lexists(hosts):
            with open(hosts, "w") as f:
                f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
    elif os.path.lexists(hosts):
        os.remove(hosts)
    shutil.copy(deb, os.path.join(tree, "root", "xarn.deb"))
    box = None
    try:
        box = Container(tree, name)
        installed = box.run(["dpkg", "-i", "/root/xarn.deb"], timeout=300)
        if "/etc/xarn/admin-password" not in installed.stdout:
            fail(f"the install does not say where the admin password is: {installed.stdout}")
        secret = box.run(["cat", "/etc/xarn/admin-password"]).stdout.strip()
        mode = box.run(["stat", "-c", "%a %U", "/etc/xarn/admin-password", "/var/lib/xarn"]).stdout.split("\n")
        if len(secret) < 16 or secret == "qorvu" or mode[0] != "600 root" or mode[1] != "700 xarn":
            fail(f"admin password or server home not kept close: {secret!r} {mode}")

        # Ready only once it listens; the status line and XARN's log in the journal.
        pid = check_start(box)
        journal = box.run(["journalctl", "-b", "-o", "cat", "--no-pager"]).stdout
        listening = journal.find("Listening for player connections...")
        started = journal.find("Started xarn.service")
        if listening < 0 or started < 0 or listening > started:
            fail("the journal does not show the server listening before systemd counted it started:\n" + journal[-3000:])
        status = box.run(["systemctl", "status", "--no-pager", "xarn.service"], check=False).stdout
        if 'Status: "Running"' not in status:
            fail("systemctl status shows no status line:\n" + status)

        # A caller plays the demo game; the game runs as the service's account.
        caller = Telnet(box)
        try:
            caller.expect("Telnet connection detected.")
            caller.to_menu("Red Fox")
            caller.type("A")
            caller.expect("Welcome to Vantrel, Red Fox!")
            owners = box.run(["ps", "-o", "user=", "-C", "VNTREL.EXE"], check=False).stdout.split()
            if owners != ["xarn"]:
                fail(f"the game runs as {owners}, not as xarn")
            if box.run(["ps", "-o", "user=", "-p", str(pid)]).stdout.strip() != "xarn":
                fail("the server does not run as xarn")
            # The right to bind low ports is the server's alone: the game has no capability at all.
            caps = box.run(["sh", "-c", "grep -E '^Cap(Prm|Eff|Amb):' /proc/$(pgrep -x VNTREL.EXE)/status"]).stdout
            if any(line.split()[1].strip("0") for line in caps.splitlines()) or len(caps.splitlines()) != 3:
                fail("the game holds capabilities: " + caps)
            caller.type(" ")
            caller.type("q")
            caller.expect("Farewell, Red Fox.")
            caller.expect("Selection (? for menu): ")
            # A stop lets the caller go with the server's goodbye and leaves nothing of the account running.
            box.run(["systemctl", "stop", "xarn.service"], timeout=90)
            caller.expect("The server is shutting down.")
        finally:
            caller.close()
        left = box.run(["ps", "-u", "xarn", "-o", "pid=,comm="], check=False).stdout.strip()
        if left:
            fail("left running after the stop: " + left)

        # A server killed outright is brought back after its restart interval, on its intact store.
        pid = check_start(box)
        box.run(["kill", "-9", str(pid)])
        wait_for("systemd to restart the killed server",
                 lambda: (lambda s: s["ActiveState"] == "active" and s["MainPID"] not in ("0", str(pid))
                          and s["StatusText"] == "Running")(box.show("ActiveState", "MainPID", "StatusText")), 90)
        caller = Telnet(box)
        try:
            caller.to_menu("Blue Owl")
        finally:
            caller.close()

        # The operator's controller on the package's layout: uninstall while the
        # service runs stops it and takes the unit away; install brings it back.
        check_controller(box)

        # Purge leaves no file of ours.
        box.run(["systemctl", "stop", "xarn.service"], timeout=90)
        box.run(["dpkg", "--purge", "xarn"], timeout=300)
        for path in ("/var/lib/xarn", "/etc/xarn", "/usr/bin/xarn", "/usr/lib/xarn", "/usr/share/xarn",
                     "/usr/share/doc/xarn", "/lib/systemd/system/xarn.service", "/etc/systemd/system/xarn.service"):
            if box.run(["test", "-e", path], check=False).returncode == 0:
                fail(f"{path} is still there after the purge")
        owned = box.run(["find", "/", "-xdev", "-user", "xarn"], check=False).stdout.strip()
        if owned:
            fail("files of the account after the purge: " + owned)
    finally:
        if box:
            box.close()
        shutil.rmtree(tree, ignore_errors=True)


def main():
    can_boot()
    deb = newest_package()
    os.makedirs(RUN, exist_ok=True)
    prepare_cache(deb)
    for with_hosts in (True, False):
        print("with /etc/hosts" if with_hosts else "without /etc/hosts", flush=True)
        check_package(deb, with_hosts)
    print("the package served under a real systemd, with and without /etc/hosts")


if __name__ == "__main__":
    main()
