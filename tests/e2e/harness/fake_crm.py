"""A fake CRM: an HTTPS server on port 443 of one or more loopback addresses.

It serves a default index page at "/", the routes a test sets, and 404 for the
rest, and records every request. It can be stopped and started again within a
test (the CRM going away and coming back); stopping also cuts the connections
that clients keep open.
"""

import http.server
import socket
import socketserver
import ssl
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable
from urllib.parse import urlsplit

from .bounds import APPEARS

PRODUCTION_HOST = "127.0.0.1"  # the test build's built-in CRM address
TEST_HOST = "127.0.0.2"  # the test build's built-in test-mode CRM address

INDEX_PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title></head>
<body><h1>Telvo CRM</h1><p>Sahte CRM sayfası.</p></body></html>
"""


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)
    # Sends only this many bytes of the body (with the whole body's
    # Content-Length), then drops the connection: a transfer that breaks off.
    cut_after: int | None = None
    # Sends the body at about this many bytes a second: a slow line.
    rate: int | None = None
    # Sends the body up to this offset, then nothing for `pause` seconds, then
    # the rest: a server that stalls mid-transfer.
    pause_at: int | None = None
    pause: float = 0.0


@dataclass
class Request:
    server: str  # the address the request came in on, e.g. "127.0.0.1"
    method: str
    target: str  # the request target as sent: path and query
    headers: list  # (name, value) pairs in the order sent
    body: bytes
    time: float  # monotonic

    @property
    def path(self) -> str:
        return urlsplit(self.target).path

    @property
    def query(self) -> str:
        return urlsplit(self.target).query

    def header(self, name: str) -> str | None:
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


Route = Response | Callable[[Request], Response]


_CHUNK = 64 * 1024


def _write_paced(out, body: bytes, response: Response) -> None:
    """Writes the body in chunks, at the response's rate and with its pause."""
    start = time.monotonic()
    sent = 0
    paused = False
    while sent < len(body):
        end = min(sent + _CHUNK, len(body))
        if response.pause_at is not None and not paused and end > response.pause_at:
            end = response.pause_at
            if end == sent:
                out.flush()
                time.sleep(response.pause)
                start += response.pause
                paused = True
                continue
        out.write(body[sent:end])
        sent = end
        if response.rate:
            ahead = start + sent / response.rate - time.monotonic()
            if ahead > 0:
                out.flush()
                time.sleep(ahead)
    out.flush()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def _handle(self):
        crm: FakeCrm = self.server.crm
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(server=self.server.server_address[0], method=self.command,
                          target=self.path, headers=list(self.headers.items()), body=body,
                          time=time.monotonic())
        response = crm._respond(request)
        payload = response.body.encode() if isinstance(response.body, str) else response.body
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(payload)))
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            body = payload if response.cut_after is None else payload[:response.cut_after]
            if response.rate is None and response.pause_at is None:
                self.wfile.write(body)
            else:
                _write_paced(self.wfile, body, response)
        if response.cut_after is not None:
            self.wfile.flush()
            self.close_connection = True
        crm._log(f"{request.server} {request.method} {request.target} {response.status}")

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _handle

    def log_message(self, format, *args):
        pass


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, crm):
        self.crm = crm
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a
        # client that connects and says nothing (a reachability probe) holds
        # up nobody.
        request.settimeout(_Handler.timeout)
        try:
            conn = self.crm._context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.crm._log(f"{self.server_address[0]} TLS handshake failed: {e}")
            return
        self.crm._track(conn, True)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except OSError:
            pass
        finally:
            self.crm._track(conn, False)
            conn.close()

    def handle_error(self, request, client_address):
        pass


class FakeCrm:
    def __init__(self, cert: Path, key: Path, log_path: Path | None = None, port: int = 443):
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert, key)
        self.port = port
        self._log_path = log_path
        self._lock = threading.Lock()
        self._routes: dict[str, Route] = {"/": Response(body=INDEX_PAGE)}
        self._requests: list[Request] = []
        self._servers: dict[str, tuple[_Server, threading.Thread]] = {}
        self._connections: set = set()

    # -- serving ----------------------------------------------------------
    def start(self, hosts=(PRODUCTION_HOST, TEST_HOST)) -> None:
        """Listens on each host (an address in 127.0.0.0/8) not yet served."""
        for host in hosts:
            if host in self._servers:
                continue
            server = _Server((host, self.port), self)
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                      name=f"fake-crm-{host}", daemon=True)
            thread.start()
            self._servers[host] = (server, thread)

    def stop(self, hosts=None) -> None:
        """Stops listening on hosts (all when None) and cuts their open connections."""
        for host in list(self._servers if hosts is None else hosts):
            entry = self._servers.pop(host, None)
            if entry is None:
                continue
            server, thread = entry
            server.shutdown()
            server.server_close()
            thread.join()
            with self._lock:
                open_here = [c for c in self._connections if _local_host(c) == host]
            for conn in open_here:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    @property
    def hosts(self) -> list[str]:
        return list(self._servers)

    def url(self, path: str = "/", host: str = PRODUCTION_HOST) -> str:
        port = "" if self.port == 443 else f":{self.port}"
        return f"https://{host}{port}{path}"

    # -- content ----------------------------------------------------------
    def route(self, path: str, route: Route) -> None:
        """Serves path (without query) with a fixed Response or a function of the Request."""
        with self._lock:
            self._routes[path] = route

    def _respond(self, request: Request) -> Response:
        with self._lock:
            self._requests.append(request)
            route = self._routes.get(request.path)
        if route is None:
            return Response(status=404, body="bulunamadı\n", content_type="text/plain; charset=utf-8")
        return route(request) if callable(route) else route

    # -- what happened ----------------------------------------------------
    @property
    def requests(self) -> list[Request]:
        with self._lock:
            return list(self._requests)

    def wait_for_request(self, path: str | Callable[[Request], bool], timeout: float = APPEARS,
                         after: float = 0.0) -> Request:
        """The first request (received after the monotonic time after) whose path is
        path, or that the predicate accepts."""
        match = (lambda r: r.path == path) if isinstance(path, str) else path
        deadline = time.monotonic() + timeout
        while True:
            for request in self.requests:
                if request.time >= after and match(request):
                    return request
            if time.monotonic() >= deadline:
                seen = [f"{r.server} {r.method} {r.target}" for r in self.requests]
                raise AssertionError(f"no request for {path!r} within {timeout}s; got {seen}")
            time.sleep(0.05)

    def _track(self, conn, add: bool) -> None:
        with self._lock:
            (self._connections.add if add else self._connections.discard)(conn)

    def _log(self, line: str) -> None:
        if self._log_path is not None:
            with self._lock, open(self._log_path, "a", encoding="utf-8") as f:
                f.write(f"{time.strftime('%H:%M:%S')} {line}\n")


def _local_host(conn) -> str | None:
    try:
        return conn.getsockname()[0]
    except OSError:
        return None
