"""The WebSocket path of the benchmark: keystroke round trips through XARN's
browser listener against websockify relaying to socat's EXEC door (what an
operator would run instead). One asyncio client calls both on 127.0.0.1; each
key sent must come back as its echo, in order, or the run stops.

  web_bench.py --port P --root PID [--direct] [--nodes N --keys K --key-interval-ms MS --keys-1 K1]

--direct: the relay leads straight to the door (the mode line first); without
it the caller logs in by XARN's menus. Prints RESULT lines as the C++ load
client does: web_keys1_p50_us, web_keys_p50_us, web_keys_p99_us, web_keys_cpu_us."""

import argparse
import asyncio
import os
import time

import websockets

READY = b"[bench door ready]"
PROBE = b"\0\xff\xfd\xf6"
NAME_PROMPT = b"Please enter your name (ENTER for none): "
MENU_PROMPT = b"Selection (? for menu): "


def tree(root):
    """The process and every descendant, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(parents.get(pid, []))
    return found


def cpu_ns(roots):
    total = 0
    for root in roots:
        for pid in tree(root):
            try:
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                        total += int(stat.read().split()[0])
            except OSError:
                pass
    return total


class Caller:
    def __init__(self, ws):
        self.ws = ws
        self.received = b""

    async def expect(self, wanted, timeout=30):
        while wanted not in self.received:
            message = await asyncio.wait_for(self.ws.recv(), timeout)
            self.received += message if isinstance(message, bytes) else message.encode()
        self.received = self.received[self.received.index(wanted) + len(wanted):]


async def call(port, direct):
    ws = await websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["binary"], max_size=None,
                                  ping_interval=None, compression=None)
    caller = Caller(ws)
    if direct:
        await ws.send(b"echo\r")
    else:
        await caller.expect(PROBE)
        await ws.send(b"\xff\xfc\xf6")
        await caller.expect(NAME_PROMPT)
        await ws.send(b"echo\r\n")
        await caller.expect(MENU_PROMPT)
        await ws.send(b"A")
    await caller.expect(READY)
    return caller


async def type_keys(caller, keys, interval):
    times = []
    for number in range(keys):
        key = bytes([ord("a") + number % 26])
        started = time.perf_counter()
        await caller.ws.send(key)
        await caller.expect(key, 10)
        if caller.received:
            raise SystemExit("bench: more than the echo came back: %r" % caller.received)
        times.append(time.perf_counter() - started)
        if interval:
            await asyncio.sleep(interval)
    return times


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


async def main(options):
    one = await call(options.port, options.direct)
    single = await type_keys(one, options.keys_1, 0)
    await one.ws.close()
    print("RESULT web_keys1_p50_us %.1f" % (percentile(single, 0.5) * 1e6))

    callers = await asyncio.gather(*[call(options.port, options.direct) for _ in range(options.nodes)])
    before = cpu_ns(options.root)
    started = time.perf_counter()
    runs = await asyncio.gather(*[type_keys(caller, options.keys, options.key_interval_ms / 1000.0)
                                  for caller in callers])
    elapsed = time.perf_counter() - started
    spent = cpu_ns(options.root) - before
    every = [each for run in runs for each in run]
    print("RESULT web_keys_p50_us %.1f" % (percentile(every, 0.5) * 1e6))
    print("RESULT web_keys_p99_us %.1f" % (percentile(every, 0.99) * 1e6))
    print("RESULT web_keys_cpu_us %.1f" % (spent / 1000.0 / len(every)))
    print("RESULT web_keys_rate %.0f" % (len(every) / elapsed))
    await asyncio.gather(*[caller.ws.close() for caller in callers])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", type=int, action="append", required=True)
    parser.add_argument("--direct", action="store_true")
    parser.add_argument("--nodes", type=int, default=100)
    parser.add_argument("--keys", type=int, default=250)
    parser.add_argument("--key-interval-ms", type=float, default=20)
    parser.add_argument("--keys-1", type=int, default=2000)
    asyncio.run(main(parser.parse_args()))
