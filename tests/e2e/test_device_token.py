"""The device token: the CRM page obtains it from the CRM and hands it over,
the program keeps it in the keyring (or, without one, in a private file),
finds it again at the next start, reports it to the bar and revokes it. The
token text never reaches a log."""

import json
import re
import socket
import stat
import time
from datetime import datetime, timezone

import pytest

from harness import pointer
from harness.app import BAR_URL, SETUP_DONE, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import PRODUCTION_HOST, Request, Response
from harness.foreign import FRAME_LISTENER, foreign_route, foreign_url, js, page, refused
from harness.foreign import wait_for_frame_message
from harness.keyring import Keyring
from harness.telvo import TIMESTAMP as TS

ACCOUNT = PRODUCTION_HOST  # the host of the test build's CRM address
TOKEN = "e2e-cihaz-token-4b9d1f7a"  # unique: grepped for in every log
TOKEN_ID = 41
TOKENS_PATH = "/api/user/security/tokens"
REVOKE_PATH = f"{TOKENS_PATH}/{TOKEN_ID}"
XSRF = "xsrf value=1/2"  # the cookie holds it percent-encoded
RECORD = json.dumps({"token": TOKEN, "id": TOKEN_ID}, separators=(",", ":"))

READY = {"ok": {"state": "ready", "hasToken": True}}
MISSING = {"ok": {"state": "missing", "hasToken": False}}
ACL = "Command {} not allowed by ACL"

RECEIVED = rf"^{TS}  INFO cihaz token'ı alındı token_id={TOKEN_ID}$"
REVOKED = rf"^{TS}  INFO cihaz token'ı iptal edildi$"
FALLBACK = rf"^{TS}  WARN anahtarlığa yazılamadı, dosyaya düşülüyor error=depolama hatası: \S.*$"
FROM_FILE = rf"^{TS}  WARN token anahtarlıktan değil dosyadan okundu$"
FOUND = rf"^{TS}  INFO kayıtlı token bulundu account={re.escape(ACCOUNT)}$"


def signed_in_crm(e2e, issue_token: bool = True) -> None:
    """The CRM as a signed-in user sees it: its page sets the XSRF cookie, its
    token endpoint issues TOKEN to a POST that carries the cookie's value, and
    the revoke address answers 204."""
    e2e.crm.route("/", Response(
        body="<!doctype html><meta charset=utf-8><title>Telvo CRM</title><p>CRM",
        headers={"Set-Cookie": "XSRF-TOKEN=xsrf%20value%3D1%2F2; Path=/; Secure"}))

    def issue(request: Request) -> Response:
        if request.method != "POST" or request.header("X-XSRF-TOKEN") != XSRF:
            return Response(status=419, body="{}", content_type="application/json")
        return Response(body=json.dumps({"success": True, "data": {
            "token": TOKEN, "token_meta": {"id": TOKEN_ID, "name": "Masaüstü"}}}),
            content_type="application/json")

    if issue_token:
        e2e.crm.route(TOKENS_PATH, issue)
    e2e.crm.route(REVOKE_PATH, Response(status=204))


def token_file(e2e):
    return e2e.home.config_dir() / f"token-{ACCOUNT.replace('.', '_')}.json"


def token_file_text(e2e) -> str | None:
    try:
        return token_file(e2e).read_text()
    except FileNotFoundError:
        return None


def started(e2e):
    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    return telvo


def assert_no_token_in_logs(e2e, telvo) -> None:
    """Every log this test's programs and fakes wrote, once telvo (the last one
    started) has stopped: the program's log folder, the programs' standard
    output and error, the fake CRM's, the keyring's and Xvfb's logs."""
    telvo.stop()
    logs = [p for p in e2e.artifacts.iterdir() if p.suffix in (".stdout", ".stderr", ".log")]
    logs += [p for p in e2e.home.state.rglob("*") if p.is_file()]
    assert any(p.name == "telvo.log" for p in logs), logs
    for path in logs:
        assert TOKEN.encode() not in path.read_bytes(), path


def assert_revoked(e2e, telvo, since: float) -> None:
    """The DELETE went out with the token as bearer, and nothing is left."""
    request = e2e.crm.wait_for_request(lambda r: r.path == REVOKE_PATH, after=since)
    assert request.method == "DELETE"
    assert request.header("Authorization") == f"Bearer {TOKEN}"
    assert request.header("Accept") == "application/json"
    assert request.body == b"" and request.header("Content-Length") in (None, "0")
    telvo.wait_for_log(REVOKED)
    assert not token_file(e2e).exists()
    assert telvo.invoke(BAR_URL, "auth_status") == MISSING


def test_the_page_hands_the_token_over_it_lands_in_the_keyring_and_revoke_removes_it(
        e2e, keyring):
    signed_in_crm(e2e)
    telvo = started(e2e)
    telvo.wait_for_log(RECEIVED)
    # The record is in the keyring item, written compact (the record above is
    # logged before the write); no file was needed.
    wait_for(lambda: keyring.lookup(Keyring.token_attributes(ACCOUNT)), RECORD, "keyring item")

    # The page asked the CRM as the signed-in user, with the cookie's value.
    issued = e2e.crm.wait_for_request(TOKENS_PATH)
    assert issued.method == "POST"
    assert issued.header("X-XSRF-TOKEN") == XSRF
    assert json.loads(issued.body) == {"name": "Masaüstü"}
    assert not token_file(e2e).exists()
    assert telvo.invoke(BAR_URL, "auth_status") == READY
    # With a token ready the page is not asked for another.
    assert telvo.invoke(CRM_URL, "device_token_status") == {"ok": False}

    since = time.monotonic()
    assert telvo.invoke(BAR_URL, "auth_revoke") == {"ok": None}
    assert_revoked(e2e, telvo, since)
    assert keyring.lookup(Keyring.token_attributes(ACCOUNT)) is None
    assert [r.path for r in e2e.crm.requests].count(TOKENS_PATH) == 1
    assert_no_token_in_logs(e2e, telvo)


def test_without_a_secret_service_the_token_goes_to_a_private_file_the_next_start_reads(e2e):
    signed_in_crm(e2e)
    telvo = started(e2e)
    telvo.wait_for_log(RECEIVED)
    # The warning comes before the write: the file itself is waited for.
    telvo.wait_for_log(FALLBACK)
    wait_for(lambda: token_file_text(e2e), RECORD, "token file")
    assert "ERROR" not in telvo.log_text()
    path = token_file(e2e)
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    assert telvo.invoke(BAR_URL, "auth_status") == READY
    telvo.stop()

    telvo = started(e2e)
    lines = telvo.log_lines()
    warned = [i for i, line in enumerate(lines) if re.match(FROM_FILE, line)]
    found = [i for i, line in enumerate(lines) if re.match(FOUND, line)]
    assert len(warned) == 1 and len(found) == 1 and warned[0] < found[0], lines
    assert telvo.invoke(BAR_URL, "auth_status") == READY
    assert telvo.invoke(CRM_URL, "device_token_status") == {"ok": False}

    since = time.monotonic()
    assert telvo.invoke(BAR_URL, "auth_revoke") == {"ok": None}
    assert_revoked(e2e, telvo, since)
    assert_no_token_in_logs(e2e, telvo)


def silent_listener(host: str, port: int = 443) -> socket.socket:
    """A socket that takes connections into its backlog and never says a word:
    a CRM that hangs."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(16)
    return sock


# The bar's next click calls auth_revoke; the click goes no further. The call's
# moment (Date.now(), milliseconds since the epoch) and its answer are kept.
REVOKE_ON_CLICK = """(() => {
    const swallow = (e) => { e.stopImmediatePropagation(); e.preventDefault(); };
    for (const kind of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) {
        addEventListener(kind, swallow, {capture: true});
    }
    addEventListener('click', (e) => {
        swallow(e);
        window.__e2eRevokeCalled = Date.now();
        window.__telvoIpc.invoke('auth_revoke').then(
            (v) => { window.__e2eRevoke = {ok: v === undefined ? null : v}; },
            (e) => { window.__e2eRevoke = {error: String(e)}; });
    }, {capture: true, once: true});
})()"""


def log_time(record: re.Match) -> float:
    """The moment a log record was written, in seconds since the epoch."""
    stamp = re.match(TS, record.group(0)).group(0)
    return datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=timezone.utc).timestamp()


@pytest.mark.parametrize("crm_state", ["stopped", "silent"])
def test_revoke_against_an_unreachable_crm_still_deletes_within_ten_seconds(
        e2e, keyring, crm_state):
    signed_in_crm(e2e, issue_token=False)
    telvo = started(e2e)
    assert telvo.invoke(CRM_URL, "store_device_token",
                        {"token": TOKEN, "id": TOKEN_ID}) == {"ok": None}
    assert keyring.lookup(Keyring.token_attributes(ACCOUNT)) == RECORD

    e2e.crm.stop([PRODUCTION_HOST])
    listener = silent_listener(PRODUCTION_HOST) if crm_state == "silent" else None
    try:
        # The command holds the main thread, and with it the inspector's
        # answers: the bar calls it from the person's click on its back
        # button, which the bar itself never sees (the button would navigate),
        # and notes the moment of the call.
        telvo.evaluate(BAR_URL, REVOKE_ON_CLICK)
        pointer.click(e2e.display.name, *pointer.element_centre(
            telvo, e2e.display.name, BAR_URL, "[data-cmd=nav_back]"))
        ended = log_time(telvo.wait_for_log(REVOKED))
        called = wait_for(lambda: telvo.evaluate(BAR_URL, "window.__e2eRevokeCalled"), bool,
                          "the bar's call")
        took = ended - called / 1000
        assert took < 11.0, took
        if crm_state == "silent":
            assert took > 9.0, took  # it did wait for the CRM, up to the limit
        assert wait_for(lambda: telvo.evaluate(BAR_URL, "window.__e2eRevoke"), bool,
                        "auth_revoke's answer") == {"ok": None}
    finally:
        if listener is not None:
            listener.close()
    assert keyring.lookup(Keyring.token_attributes(ACCOUNT)) is None
    assert not token_file(e2e).exists()
    assert telvo.invoke(BAR_URL, "auth_status") == MISSING
    assert_no_token_in_logs(e2e, telvo)


# -- hostile callers --------------------------------------------------------------

TOKEN_COMMANDS = [("store_device_token", {"token": "çalıntı-" + TOKEN, "id": 1}),
                  ("device_token_status", None),
                  ("auth_status", None),
                  ("auth_revoke", None)]


def test_a_frame_of_another_site_reaches_none_of_the_token_commands(e2e, keyring):
    signed_in_crm(e2e, issue_token=False)
    foreign_route(e2e.crm, "/cerceve", page("Yabancı çerçeve", "<p>yabancı</p>", f"""
addEventListener('load', async () => {{
  report('results', {{own: await attempt(window, {js(TOKEN_COMMANDS)}),
                      parent: await attempt(parent, {js(TOKEN_COMMANDS)}),
                      top: await attempt(top, {js(TOKEN_COMMANDS)})}});
}});"""))
    e2e.crm.route("/", Response(body=f"""<!doctype html><meta charset=utf-8>
<title>Telvo CRM</title>{FRAME_LISTENER}
<iframe src="{foreign_url('/cerceve')}"></iframe>"""))
    telvo = started(e2e)
    assert telvo.invoke(CRM_URL, "store_device_token",
                        {"token": TOKEN, "id": TOKEN_ID}) == {"ok": None}

    results = wait_for_frame_message(telvo, CRM_URL, "results")
    for where, outcomes in results.items():
        for (command, _), outcome in zip(TOKEN_COMMANDS, outcomes, strict=True):
            assert refused(outcome, command), (where, command, outcome)
    # The token the CRM page stored is still the one kept, and nothing was
    # revoked: checked after a round trip through the bar.
    assert telvo.invoke(BAR_URL, "auth_status") == READY
    assert keyring.lookup(Keyring.token_attributes(ACCOUNT)) == RECORD
    assert not [r for r in e2e.crm.requests if r.path == REVOKE_PATH]
    assert_no_token_in_logs(e2e, telvo)


def test_the_crm_page_cannot_read_or_revoke_and_bad_tokens_change_nothing(e2e, keyring):
    signed_in_crm(e2e, issue_token=False)
    telvo = started(e2e)
    # The bar's commands are not the CRM page's.
    for command in ("auth_status", "auth_revoke"):
        assert telvo.invoke(CRM_URL, command) == {"error": ACL.format(command)}
    bad = [({"token": "  \t\n"}, "sunucu token vermedi: boş token"),
           ({"token": ""}, "sunucu token vermedi: boş token"),
           ({"token": 41}, "invalid args `token` for command `store_device_token`: "
                           "expected a string"),
           ({"id": TOKEN_ID}, "invalid args `token` for command `store_device_token`: "
                              "missing required key"),
           ({"token": TOKEN, "id": "41"}, "invalid args `id` for command `store_device_token`: "
                                          "expected a signed 64-bit integer or null"),
           ({"token": TOKEN, "id": 4.5}, "invalid args `id` for command `store_device_token`: "
                                         "expected a signed 64-bit integer or null")]
    for args, error in bad:
        assert telvo.invoke(CRM_URL, "store_device_token", args) == {"error": error}, args
    assert telvo.invoke(BAR_URL, "auth_status") == MISSING
    assert keyring.lookup(Keyring.token_attributes(ACCOUNT)) is None

    # Blanks around a token are part of it; a token of most of the bridge's
    # one-megabyte bound for arguments is kept whole, and one over it is
    # refused before it reaches the program, leaving the kept one alone.
    padded = f"  {TOKEN}\t"
    assert telvo.invoke(CRM_URL, "store_device_token", {"token": padded}) == {"ok": None}
    assert json.loads(keyring.lookup(Keyring.token_attributes(ACCOUNT))) == {
        "token": padded, "id": None}
    big = 1000 * 1000
    for size, expected in ((big, {"ok": None}),
                           (2 * 1024 * 1024,
                            {"error": "IPC call refused: the arguments are too large"})):
        telvo.evaluate(CRM_URL, f"""(() => {{
            window.__e2eHuge = 'pending';
            window.__telvoIpc.invoke('store_device_token', {{token: 'k'.repeat({size}), id: 1}})
                .then((v) => {{ window.__e2eHuge = {{ok: v === undefined ? null : v}}; }},
                      (e) => {{ window.__e2eHuge = {{error: String(e)}}; }});
        }})()""")
        assert wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eHuge"),
                        lambda v: v != "pending", f"token of {size} bytes",
                        timeout=30) == expected, size
        kept = json.loads(keyring.lookup(Keyring.token_attributes(ACCOUNT)))
        assert kept["id"] == 1 and kept["token"] == "k" * big
    assert telvo.invoke(BAR_URL, "auth_status") == READY
    assert telvo.running
    assert_no_token_in_logs(e2e, telvo)
