"""The `gdop serve` command itself: the address it prints, its refusals and
its exit on a signal."""
import os
import signal
import socket
import subprocess

import pytest

from serve_helpers import ROOT, Serving, gdop_binary


def run(*args):
    return subprocess.run([gdop_binary(), "serve", *args], capture_output=True, text=True,
                          timeout=30, cwd=ROOT)


def test_prints_a_loopback_address_and_stops_on_sigterm():
    s = Serving()
    assert s.url.startswith("http://127.0.0.1:")
    s.proc.send_signal(signal.SIGTERM)
    assert s.proc.wait(timeout=10) == 0


@pytest.mark.parametrize("args, message", [
    (["examples/missing.toml"], "examples/missing.toml"),
    (["examples/dtfo.toml", "--port", "70000"], "--port"),
    (["examples/dtfo.toml", "--bind", "203.0.113.7", "--port", "0"], "cannot listen on 203.0.113.7"),
    (["examples/dtfo.toml", "--workers", "0"], "--workers"),
], ids=["missing scenario", "port out of range", "address not on this machine", "no workers"])
def test_refusals_name_the_input(args, message):
    r = run(*args)
    assert r.returncode != 0
    assert message in r.stderr


def test_port_in_use_is_named():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        r = run("examples/dtfo.toml", "--port", str(port))
    assert r.returncode == 1
    assert f"cannot listen on 127.0.0.1 port {port}" in r.stderr


def test_second_server_on_its_port_is_refused():
    # The first listens with SO_REUSEADDR only, so a second gdop serve cannot
    # share its port (SO_REUSEPORT would split the requests between them).
    with Serving() as first:
        port = first.url.rsplit(":", 1)[1].strip("/")
        r = run("examples/dtfo.toml", "--port", port)
        assert r.returncode == 1
        assert f"cannot listen on 127.0.0.1 port {port}: address in use" in r.stderr


def test_sighup_stops_as_sigterm_does():
    s = Serving()
    s.proc.send_signal(signal.SIGHUP)
    assert s.proc.wait(timeout=10) == 0
