"""Checks of the harness itself, with stand-ins for the program: the fakes must
behave as later tests assume, or those tests would pass or fail for nothing."""

import json
import ssl
import subprocess
import textwrap
import threading
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor

import pytest

from harness.app import BAR_URL, PRODUCTION_URL, wait_for, wait_for_value
from harness.fake_crm import Response
from harness.inspector import InspectorError

STAND_IN = textwrap.dedent("""\
    #!/usr/bin/python3
    import json, os, sys, time
    folder = os.path.join(os.environ["XDG_STATE_HOME"],
                          "TelvoDesktop-test" if "--test" in sys.argv else "TelvoDesktop")
    os.makedirs(folder, exist_ok=True)
    seen = {k: os.environ.get(k) for k in ("HOME", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                          "PATH", "TELVO_URL", "E2E_EXTRA")}
    with open(os.path.join(folder, "telvo.log"), "a") as f:
        f.write("stand-in " + json.dumps({"args": [os.fsdecode(a) for a in sys.argv[1:]],
                                          "env": seen}) + "\\n")
    print("on stdout", flush=True)
    if "--exit" in sys.argv:
        sys.exit(3)
    time.sleep(60)
""")


@pytest.fixture
def stand_in(e2e):
    path = e2e.scratch / "stand-in"
    path.write_text(STAND_IN)
    path.chmod(0o755)
    return path


def _curl(url, *extra):
    return subprocess.run(["curl", "--silent", "--show-error", "--max-time", "5", *extra, url],
                          capture_output=True, text=True)


def test_fake_crm_is_trusted_through_the_system_bundle_and_records_requests(e2e):
    for host in ("127.0.0.1", "127.0.0.2"):
        result = _curl(f"https://{host}/")
        assert result.returncode == 0, result.stderr
        assert "<title>Telvo CRM</title>" in result.stdout
    # OpenSSL's default paths lead to the same bundle.
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen("https://127.0.0.1/nowhere?x=1",
                               context=ssl.create_default_context())
    assert refused.value.code == 404
    assert [r.target for r in e2e.crm.requests] == ["/", "/", "/nowhere?x=1"]


def test_fake_crm_routes_requests_and_restarts(e2e):
    e2e.crm.route("/api/ping", Response(body='{"ok":true}', content_type="application/json",
                                        headers={"X-Test": "1"}))
    e2e.crm.route("/echo", lambda req: Response(body=req.body[::-1]))
    result = _curl("https://127.0.0.1/api/ping?x=1", "--include")
    assert "x-test: 1" in result.stdout.lower() and result.stdout.endswith('{"ok":true}')
    assert _curl("https://127.0.0.2/echo", "--data-binary", "abc").stdout == "cba"
    assert _curl("https://127.0.0.1/missing", "--write-out", "%{http_code}",
                 "--output", "/dev/null").stdout == "404"

    ping = e2e.crm.wait_for_request("/api/ping")
    assert (ping.server, ping.method, ping.query, ping.header("host")) == \
        ("127.0.0.1", "GET", "x=1", "127.0.0.1")
    echo = e2e.crm.wait_for_request("/echo")
    assert (echo.server, echo.method, echo.body) == ("127.0.0.2", "POST", b"abc")

    # The 127.0.0.3 name in the certificate is good for a later package server.
    assert _curl("https://127.0.0.3/").returncode == 7  # connection refused, not TLS
    e2e.crm.stop(["127.0.0.1"])
    assert _curl("https://127.0.0.1/").returncode == 7
    assert _curl("https://127.0.0.2/").returncode == 0
    e2e.crm.start(["127.0.0.1", "127.0.0.3"])
    assert _curl("https://127.0.0.1/").returncode == 0
    assert _curl("https://127.0.0.3/").returncode == 0


def test_fake_crm_survives_a_client_that_connects_and_says_nothing(e2e):
    import socket
    silent = socket.create_connection(("127.0.0.1", 443))
    try:
        assert _curl("https://127.0.0.1/").returncode == 0
    finally:
        silent.close()


def test_fake_tools_record_calls_and_answer_as_told(e2e):
    env = e2e.base_env()
    run = lambda *argv: subprocess.run(list(argv), env=env, capture_output=True)
    default = run("gsettings", "get", "org.gnome.desktop.interface", "accent-color")
    assert default.returncode == 1
    e2e.tools.set_behaviour("gsettings", stdout="'purple'\n")
    told = run("gsettings", "get", "org.gnome.desktop.interface", "accent-color")
    assert (told.returncode, told.stdout) == (0, b"'purple'\n")
    assert run("xdg-open", b"https://example.com/\xff").returncode == 0
    assert e2e.tools.calls("gsettings") == [["get", "org.gnome.desktop.interface", "accent-color"]] * 2
    assert e2e.tools.wait_for_call("xdg-open") == [["https://example.com/\udcff"]]


def test_program_gets_the_private_environment_and_its_output_is_kept(e2e, stand_in):
    telvo = e2e.start([b"--test", b"\xff"], env={"TELVO_URL": None, "E2E_EXTRA": "x"},
                      binary=stand_in)
    line = telvo.wait_for_log(r"^stand-in (.*)$")
    seen = json.loads(line.group(1))
    assert telvo.log_path == e2e.home.log_path(test=True)
    assert seen["args"] == ["--test", "\udcff"]
    assert seen["env"] == {
        "HOME": str(e2e.home.root), "DISPLAY": e2e.display.name,
        "DBUS_SESSION_BUS_ADDRESS": e2e.bus.address,
        "PATH": f"{e2e.tools.folder}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "TELVO_URL": None, "E2E_EXTRA": "x"}
    telvo.wait_for_stdout(r"^on stdout$")
    assert telvo.running
    telvo.stop()
    assert telvo.exit_code() < 0 and not telvo.crashed()


def test_log_helpers_see_only_what_this_start_wrote(e2e, stand_in):
    first = e2e.start(["--exit"], binary=stand_in)
    assert first.exit_code() == 3
    second = e2e.start(["--exit"], binary=stand_in)
    assert second.exit_code() == 3
    assert len(first.log_lines()) == 2 and len(second.log_lines()) == 1
    with pytest.raises(AssertionError, match="ended"):
        second.wait_for_log("never written", timeout=5)


@pytest.mark.display(width=800, height=600, dpi=120)
def test_display_settings_and_screenshot(e2e):
    info = subprocess.run(["xdpyinfo", "-display", e2e.display.name], capture_output=True,
                          text=True, check=True).stdout
    assert "dimensions:    800x600 pixels" in info
    assert "resolution:    120x120 dots per inch" in info
    shot = e2e.screenshot("root")
    size = subprocess.run(["identify", "-format", "%w %h %m", str(shot)], capture_output=True,
                          text=True, check=True).stdout
    assert size == "800 600 PNG"


def test_inspector_names_a_page_by_its_whole_address(e2e):
    """The CRM tab at https://127.0.0.1/ek and, later, a tab at https://127.0.0.1/
    whose answer the fake CRM holds back: naming https://127.0.0.1/ waits for the
    second page instead of taking the first, whose address begins with it."""
    ek = PRODUCTION_URL + "ek"
    page = "<!doctype html><title>{}</title><p>{}</p>"
    e2e.crm.route("/ek", Response(body=page.format("Ek", "Ek")))
    release = threading.Event()

    def held(request):
        release.wait(20)
        return Response(body=page.format("Ana", "Ana"))

    e2e.crm.route("/", held)
    telvo = e2e.start([f"--url={ek}"], inspector=True)
    wait_for_value(telvo, ek, "document.readyState", "complete")
    crm_tab = telvo.inspector.wait_for_target(ek)

    with ThreadPoolExecutor(1) as pool:
        later = pool.submit(telvo.inspector.wait_for_target, PRODUCTION_URL, 30)
        assert telvo.invoke(ek, "open_tab", {"url": "/"}) == {"ok": None}
        e2e.crm.wait_for_request("/")
        release.set()
        second = later.result()
    assert (second.url, second.socket_path != crm_tab.socket_path) == (PRODUCTION_URL, True)
    wait_for_value(telvo, PRODUCTION_URL, "document.readyState", "complete")
    tab = "[document.title, window.__telvoDesktop.tab]"
    assert telvo.evaluate(PRODUCTION_URL, tab) == ["Ana", "extra"]
    assert telvo.evaluate(ek, tab) == ["Ek", "main"]

    # A part of an address names the one page that holds it, and is refused
    # when two do.
    assert telvo.inspector.wait_for_target("/ek", partial=True).socket_path == crm_tab.socket_path
    with pytest.raises(InspectorError, match="names 2 pages"):
        telvo.inspector.wait_for_target(PRODUCTION_URL, partial=True)

    # The bar's new tab opens the CRM address: two pages at one address are
    # refused by that address, and the Target taken while the CRM tab was the
    # only one there still reaches it.
    assert telvo.invoke(BAR_URL, "tab_new") == {"ok": None}
    wait_for(lambda: [t.url for t in telvo.inspector.targets()].count(ek), 2, "new tab at " + ek)
    with pytest.raises(InspectorError, match="names 2 pages"):
        telvo.evaluate(ek, "1")
    assert telvo.evaluate(crm_tab, tab) == ["Ek", "main"]
