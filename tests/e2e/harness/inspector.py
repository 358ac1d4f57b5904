"""A client of WebKitGTK's remote inspector, to run script in the program's pages.

The program started with ``inspector=True`` gets
``WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT``. What WebKitGTK 2.50 serves there:

* ``GET /`` an HTML page, "Inspectable targets", with one table row per web
  view: the page title (``<div class="targetname">``), its address
  (``<div class="targeturl">``) and a button whose script opens
  ``Main.html?ws=HOST/socket/<connection>/<target>/WebPage``. There is no
  ``/json`` (404). A view shows up once it has loaded something.
* ``ws://HOST/socket/<connection>/<target>/WebPage``: a WebSocket (RFC 6455,
  text frames) that speaks the WebKit inspector protocol, but only its Target
  domain: ``Runtime.evaluate`` sent directly answers "'Runtime' domain was not
  found". The page's own commands travel inside ``Target.sendMessageToTarget``
  (see _PageSession).

Only the standard library is used: the WebSocket client below is minimal
(client frames masked, no extensions, fragmented messages joined).
"""

import base64
import html
import json
import os
import re
import socket
import struct
import time
import urllib.request
from dataclasses import dataclass

from .bounds import APPEARS


@dataclass
class Target:
    title: str
    url: str
    socket_path: str  # "/socket/<connection>/<target>/WebPage"


_ROW = re.compile(
    r'<div class="targetname">(?P<title>.*?)</div>\s*<div class="targeturl">(?P<url>.*?)</div>'
    r".*?'Main\.html\?ws=' \+ window\.location\.host \+ '(?P<path>/socket/[^']+)'",
    re.S)


class InspectorError(AssertionError):
    pass


def list_targets(port: int, host: str = "127.0.0.1", timeout: float = 5.0) -> list[Target]:
    """The inspectable pages as the inspector's target page lists them."""
    with urllib.request.urlopen(f"http://{host}:{port}/", timeout=timeout) as response:
        text = response.read().decode("utf-8", errors="replace")
    return [Target(html.unescape(m["title"]), html.unescape(m["url"]), m["path"])
            for m in _ROW.finditer(text)]


class WebSocket:
    """A blocking RFC 6455 client for text messages."""

    def __init__(self, host: str, port: int, path: str, timeout: float = 10.0):
        self._sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self._sock.sendall(request.encode())
        self._buffer = b""
        head = self._read_until(b"\r\n\r\n")
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status + b" ":
            self.close()
            raise InspectorError(f"WebSocket upgrade of {path} refused: {status!r}")

    def _read_until(self, marker: bytes) -> bytes:
        while marker not in self._buffer:
            self._fill()
        head, self._buffer = self._buffer.split(marker, 1)
        return head

    def _fill(self) -> None:
        chunk = self._sock.recv(65536)
        if not chunk:
            raise InspectorError("inspector closed the connection")
        self._buffer += chunk

    def _read(self, count: int) -> bytes:
        while len(self._buffer) < count:
            self._fill()
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def send(self, text: str) -> None:
        payload = text.encode()
        header = bytes([0x81])  # FIN, text
        length = len(payload)
        if length < 126:
            header += bytes([0x80 | length])
        elif length < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", length)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", length)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self._sock.sendall(header + mask + masked)

    def _send_frame(self, opcode: int, payload: bytes = b"") -> None:
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self._sock.sendall(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked)

    def receive(self) -> str:
        """The next text message (pings answered, fragments joined)."""
        message = b""
        while True:
            first, second = self._read(2)
            opcode, final = first & 0x0F, bool(first & 0x80)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise InspectorError("inspector closed the WebSocket")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if final:
                    return message.decode("utf-8", errors="replace")

    def settimeout(self, seconds: float) -> None:
        self._sock.settimeout(seconds)

    def close(self) -> None:
        try:
            self._send_frame(0x8)
        except OSError:
            pass
        self._sock.close()


class _PageSession:
    """One WebSocket to one page, kept open, following the page's inspector target.

    The WebPage socket only knows the Target domain: it announces the page
    target (Target.targetCreated), and a command for the page goes inside
    Target.sendMessageToTarget, its answer coming back in a
    Target.dispatchMessageFromTarget event. A navigation that swaps the web
    process announces a provisional target and, once committed,
    Target.didCommitProvisionalTarget names the new one.
    """

    def __init__(self, host: str, port: int, target: Target, timeout: float):
        self.target = target
        self.ws = WebSocket(host, port, target.socket_path, timeout=timeout)
        self.page: str | None = None
        self.answers: dict[int, dict] = {}

    def _handle(self, message: dict) -> None:
        kind = message.get("method")
        params = message.get("params", {})
        if kind == "Target.targetCreated":
            info = params["targetInfo"]
            if not info.get("isProvisional"):
                self.page = info["targetId"]
        elif kind == "Target.didCommitProvisionalTarget":
            self.page = params["newTargetId"]
        elif kind == "Target.targetDestroyed":
            if params.get("targetId") == self.page:
                self.page = None
        elif kind == "Target.dispatchMessageFromTarget":
            inner = json.loads(params["message"])
            if "id" in inner:
                self.answers[inner["id"]] = inner
        elif "id" in message and "error" in message:
            self.answers[message["id"]] = message

    def pump(self, deadline: float, until) -> None:
        """Reads messages until until() holds or the deadline passes."""
        while not until():
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            self.ws.settimeout(left)
            self._handle(json.loads(self.ws.receive()))

    def close(self) -> None:
        self.ws.close()


class Inspector:
    """Runs script in the program's pages:
    ``Inspector(port).evaluate("https://127.0.0.1/", "location.href")``.

    One WebSocket per page stays open until close(): a socket opened right
    after another one to the same page was closed is sometimes cut by the
    server as it winds the old one down, so sockets are not reopened per call
    (and a cut one is reopened once, after a pause).
    """

    def __init__(self, port: int, host: str = "127.0.0.1"):
        self.port, self.host = port, host
        self._sessions: dict[str, _PageSession] = {}
        self._next_id = 0

    def targets(self) -> list[Target]:
        return list_targets(self.port, self.host)

    def wait_for_target(self, url: "str | Target", timeout: float = APPEARS,
                        partial: bool = False) -> Target:
        """The page whose whole address is url, waiting (within timeout) for it to
        appear: "https://127.0.0.1/" is the CRM page, never a tab at
        "https://127.0.0.1/ek". Two pages at that same address are refused, as
        the caller cannot say which one it means: name one of them by the
        Target this gave while it was the only one (a Target, returned as it
        is, names its web view whatever address it shows later, as long as
        the view's web process lives: after a crash the view is listed anew).

        With partial=True, the one page whose address contains url, waiting for
        one to appear; a part that more than one page's address contains is
        refused at once (name the page by its whole address instead)."""
        if isinstance(url, Target):
            return url
        deadline = time.monotonic() + timeout
        seen: list[Target] = []
        while True:
            try:
                seen = self.targets()
            except OSError:
                seen = []  # the server is not up yet
            found = [t for t in seen if (url in t.url if partial else t.url == url)]
            if len(found) == 1:
                return found[0]
            if len(found) > 1:
                kind = "part of an address" if partial else "address"
                raise InspectorError(f"{kind} {url!r} names {len(found)} pages: "
                                     f"{[t.url for t in found]}")
            if time.monotonic() >= deadline:
                kind = "with {!r} in its address" if partial else "at {!r}"
                raise InspectorError(f"no inspectable page {kind.format(url)} within {timeout}s; "
                                     f"pages: {[t.url for t in seen]}")
            time.sleep(0.1)

    def call(self, target: Target, method: str, params: dict | None = None,
             timeout: float = APPEARS) -> dict:
        """Sends one protocol command to the page behind target; its "result"."""
        deadline = time.monotonic() + timeout
        for attempt in range(3):
            try:
                return self._call_once(target, method, params, deadline)
            except (InspectorError, OSError) as e:
                session = self._sessions.pop(target.socket_path, None)
                if session is not None:
                    session.close()
                if "closed" not in str(e) or attempt == 2 or time.monotonic() > deadline:
                    raise
                time.sleep(0.3)
        raise AssertionError("unreachable")

    def _call_once(self, target: Target, method: str, params: dict | None,
                   deadline: float) -> dict:
        session = self._sessions.get(target.socket_path)
        if session is None:
            session = _PageSession(self.host, self.port, target,
                                   max(deadline - time.monotonic(), 0.1))
            self._sessions[target.socket_path] = session
        try:
            session.pump(deadline, lambda: session.page is not None)
            self._next_id += 1
            ident = self._next_id
            session.ws.send(json.dumps({
                "id": -ident, "method": "Target.sendMessageToTarget",
                "params": {"targetId": session.page, "message": json.dumps(
                    {"id": ident, "method": method, "params": params or {}})}}))
            session.pump(deadline, lambda: ident in session.answers or -ident in session.answers)
        except socket.timeout:
            raise InspectorError(f"no answer to {method} from {target.url}") from None
        answer = session.answers.pop(ident, None) or session.answers.pop(-ident)
        if "error" in answer:
            raise InspectorError(f"{method} on {target.url}: {answer['error']}")
        return answer.get("result", {})

    def evaluate(self, url: "str | Target", expression: str, timeout: float = APPEARS,
                 user_gesture: bool = False):
        """The value of expression in the page at the whole address url, or in the
        page of a Target (wait_for_target).

        The value comes back as JSON (returnByValue): numbers, strings, booleans,
        null, arrays and plain objects; undefined gives None. A thrown
        exception fails with its text. With user_gesture the expression runs
        as from a click of the user's: WebKit opens popups, starts downloads
        and asks for permissions only then.
        """
        target = self.wait_for_target(url, timeout)
        params = {"expression": expression, "returnByValue": True}
        if user_gesture:
            params["emulateUserGesture"] = True
        result = self.call(target, "Runtime.evaluate", params, timeout)
        if result.get("wasThrown"):
            thrown = result.get("result", {})
            raise InspectorError(f"{expression!r} threw in {target.url}: "
                                 f"{thrown.get('description', thrown)}")
        value = result.get("result", {})
        if value.get("type") == "undefined":
            return None
        return value.get("value")

    def close(self) -> None:
        for session in self._sessions.values():
            session.close()
        self._sessions.clear()
