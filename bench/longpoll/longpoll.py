#!/usr/bin/env python3
"""Long-poll load for velloq-server: idle polls held at once, and wake-up latency.

   longpoll.py idle URL PID POLLS         holds POLLS polls on URL, prints memory per poll
   longpoll.py latency URL_SEND URL_POLL ROUNDS   message creation → poll answer, p50/p99

Standard library only; raw HTTP/1.1 over keep-alive connections."""
import asyncio
import json
import statistics
import sys
import time
import urllib.parse
import urllib.request


def call(base, method, path, body=None, token=None):
    request = urllib.request.Request(base + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read() or b"{}")


def sign_in(base, email):
    code = call(base, "POST", "/api/v1/account/code", {"email": email})["code"]
    return call(base, "POST", "/api/v1/account/session", {"email": email, "code": code})["token"]


async def exchange(reader, writer, host, path, token):
    writer.write(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer {token}\r\n\r\n".encode())
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    return await reader.readexactly(length)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def idle(base, pid, polls):
    url = urllib.parse.urlsplit(base)
    # A handful of users (code requests are rate-limited per client), many polls each.
    users = [sign_in(base, f"idle{i}@example.org") for i in range(20)]
    before = rss_kib(pid)
    held = 0
    stop = asyncio.Event()

    async def poller(token):
        nonlocal held
        reader, writer = await asyncio.open_connection(url.hostname, url.port)
        held += 1
        while not stop.is_set():
            await exchange(reader, writer, url.netloc, "/api/v1/messages?wait=25", token)
        writer.close()

    started = time.monotonic()
    tasks = []
    for i in range(polls):
        tasks.append(asyncio.create_task(poller(users[i % len(users)])))
        if i % 500 == 499:
            await asyncio.sleep(0.05)
    while held < polls and time.monotonic() - started < 60:
        await asyncio.sleep(0.2)
    # Every poll is sent; give the server time to park the last ones.
    await asyncio.sleep(5)
    after = rss_kib(pid)
    print(f"idle polls held: {held} in {time.monotonic() - started:.1f} s; server RSS {before / 1024:.1f} MiB → "
          f"{after / 1024:.1f} MiB; {(after - before) * 1024 / max(held, 1) / 1000:.1f} KB per poll")
    stop.set()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


async def latency(send_base, poll_base, rounds, label):
    sender, receiver = f"s{time.time_ns()}@example.org", f"r{time.time_ns()}@example.org"
    send_token, poll_token = sign_in(send_base, sender), sign_in(poll_base, receiver)
    call(send_base, "POST", "/api/v1/contacts", {"email": receiver}, send_token)
    call(poll_base, "POST", "/api/v1/contacts", {"email": sender}, poll_token)
    url = urllib.parse.urlsplit(poll_base)
    reader, writer = await asyncio.open_connection(url.hostname, url.port)
    loop = asyncio.get_running_loop()
    samples = []
    for _ in range(rounds):
        # Drain whatever is waiting, then park the poll.
        answer = json.loads(await exchange(reader, writer, url.netloc, "/api/v1/messages?wait=0", poll_token))
        for m in answer["messages"]:
            await loop.run_in_executor(None, call, poll_base, "POST", f"/api/v1/messages/{m['id']}/ack", {},
                                       poll_token)
        poll = asyncio.create_task(exchange(reader, writer, url.netloc, "/api/v1/messages?wait=25", poll_token))
        await asyncio.sleep(0.02)
        sent = time.perf_counter()
        create = loop.run_in_executor(None, call, send_base, "POST", "/api/v1/messages",
                                      {"to": receiver, "kind": "pasteboard", "parts": []}, send_token)
        body = json.loads(await poll)
        # A wake-up for something else (a presence change) answers early: poll again.
        while not body["messages"]:
            body = json.loads(await exchange(reader, writer, url.netloc, "/api/v1/messages?wait=25", poll_token))
        samples.append((time.perf_counter() - sent) * 1000)
        await create
    writer.close()
    samples.sort()
    p50 = statistics.median(samples)
    p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
    print(f"{label}: {rounds} wake-ups, p50 {p50:.2f} ms, p99 {p99:.2f} ms (goal p99 < 50 ms)")


if __name__ == "__main__":
    if sys.argv[1] == "idle":
        asyncio.run(idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    else:
        asyncio.run(latency(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]))
