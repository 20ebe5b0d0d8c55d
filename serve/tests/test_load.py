"""Load on loopback: a bounded number of clients for a bounded time asking
for 256 x 256 views. No request may fail, the server's memory may not grow,
and the latency of a view is reported (docs/serve.md quotes it). A burst at
a one-worker server is refused with 503, never with an error or a hang."""
import http.client
import json
import os
import random
import threading
import time
import urllib.parse

from serve_helpers import Serving

CLIENTS = int(os.environ.get("GDOP_LOAD_CLIENTS", "32"))
SECONDS = float(os.environ.get("GDOP_LOAD_SECONDS", "20"))
VIEW_NODES = 256
MAX_RSS_GROWTH_BYTES = 64 << 20  # allocator slack; a leak of one view per request is far more


def view_query(rng):
    """A 256 x 256-node view somewhere over the scenario's area."""
    step = rng.choice([0.02, 0.05, 0.1])
    lat0, lon0 = rng.uniform(30, 55), rng.uniform(-15, 25)
    return "/api/map?" + urllib.parse.urlencode({
        "lat_min": lat0, "lat_max": lat0 + step * (VIEW_NODES - 1) * 0.9999,
        "lon_min": lon0, "lon_max": lon0 + step * (VIEW_NODES - 1) * 0.9999,
        "step": step, "format": "f32"})


def run_clients(url, n, seconds, query):
    host, port = urllib.parse.urlsplit(url).hostname, urllib.parse.urlsplit(url).port
    latencies, failures, lock = [], [], threading.Lock()
    stop_at = time.monotonic() + seconds

    def client(k):
        rng = random.Random(1000 + k)
        conn = http.client.HTTPConnection(host, port, timeout=30)
        while time.monotonic() < stop_at:
            t0 = time.perf_counter()
            try:
                conn.request("GET", query(rng))
                r = conn.getresponse()
                body = r.read()
                status = r.status
            except (OSError, http.client.HTTPException) as e:
                status, body = None, str(e).encode()
                conn.close()
                conn = http.client.HTTPConnection(host, port, timeout=30)
            dt = time.perf_counter() - t0
            with lock:
                if status == 200:
                    latencies.append(dt)
                else:
                    failures.append((status, body[:200]))
        conn.close()

    threads = [threading.Thread(target=client, args=(k,)) for k in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return latencies, failures


def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p / 100.0 * (len(xs) - 1) + 0.5))]


def test_many_clients_no_failure_no_growth():
    with Serving() as s:
        run_clients(s.url, CLIENTS, min(2.0, SECONDS / 5), view_query)  # warm-up
        rss0 = s.rss_bytes()
        latencies, failures = run_clients(s.url, CLIENTS, SECONDS, view_query)
        rss1 = s.rss_bytes()
    assert failures == []
    assert len(latencies) > CLIENTS
    p50, p99 = percentile(latencies, 50) * 1e3, percentile(latencies, 99) * 1e3
    print(f"\n{CLIENTS} clients, {SECONDS:g} s: {len(latencies)} views of 256 x 256, "
          f"{len(latencies) / SECONDS:.0f}/s, p50 {p50:.2f} ms, p99 {p99:.2f} ms, "
          f"RSS {rss0 / 2**20:.1f} -> {rss1 / 2**20:.1f} MiB")
    assert rss1 - rss0 < MAX_RSS_GROWTH_BYTES


def test_burst_at_one_worker_is_refused_with_503():
    def large(rng):
        return ("/api/map?lat_min=35&lat_max=60&lon_min=-10&lon_max=30&format=f32&step=" +
                str(rng.choice([0.02, 0.021, 0.022])))
    with Serving("examples/dtfo.toml", "--workers", "1", "--queue-wait-ms", "0") as s:
        latencies, failures = run_clients(s.url, 8, 2.0, large)
    assert latencies, "no request was served"
    assert failures, "a burst at one worker was never refused"
    for status, body in failures:
        assert status == 503, (status, body)
        assert "busy" in json.loads(body)["error"]
