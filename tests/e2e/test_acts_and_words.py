"""One act of a person, one thing. A frame of another site inside the CRM
page gets at most one address for the desktop's browser, and one window, for
each press in it, also when it goes through a redirect of the CRM's own. It
gets none for a click on the CRM page (one that tells it, takes its focus or
takes it away), none for a press in a frame of a third site (a window that
names no one included; a top navigation that names no one takes that press,
once), and one for a key held down. Its own windows that name no one open on
a press in it. A word the CRM's document gave for a print stands for that
print alone, even when the program stalls past the guard's wait; a CRM
link's word stands for the window that link asks for alone. Beside each, the
CRM's own nearest use: its links and navigations to other sites open once
each, through its redirects too, and so do its windows that name no one;
its receipts print on load however it opens their windows, its frames print
once they have loaded, and its print on a click opens one dialog. The
desktop's browser is the tests' fake xdg-open; a dialog is GTK's print
window on the display."""

import os
import signal
import time
from urllib.parse import parse_qs, quote

import pytest

from harness import pointer, x11
from harness.app import BAR_URL, bar_tabs, started_at_crm, wait_for, wait_for_value
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import Response
from harness.foreign import (FOREIGN_ORIGIN, foreign_route, frame_messages, js, page,
                             wait_for_frame_message)
from test_page_attacks import (BARRIER, FRAME, PRINT_DIALOG, barrier_open_tab, click,
                               clickable_frame)
from test_print_and_window_limits import before_any_dialog, crm_button, crm_page_with
from test_printing import OPENED, RECEIPT, close_the_one_dialog

ELSEWHERE = "https://example.org/"


def started_with(e2e, frame_script: str | None, buttons: str, frame: str | None = None):
    """The program at the CRM page of the attack tests, its foreign frame
    running frame_script (a full-frame button that calls go()) or showing
    the page `frame` (which reports "loaded"), with the CRM's own buttons and
    links to the right."""
    if frame_script is not None:
        frame = clickable_frame(frame_script)
    if frame is not None:
        foreign_route(e2e.crm, "/cerceve", frame)
    e2e.crm.route("/fis", RECEIPT)
    e2e.crm.route("/", crm_page_with("/cerceve" if frame is not None else None, buttons))
    telvo = started_at_crm(e2e)
    if frame is not None:
        wait_for_frame_message(telvo, CRM_URL, "loaded")
    return telvo


def handed_out(e2e) -> list[str]:
    return [call[0] for call in e2e.tools.calls("xdg-open")]


def post_to_frame(telvo, kind: str) -> None:
    telvo.evaluate(CRM_URL, f"document.querySelector('{FRAME}').contentWindow"
                            f".postMessage({{kind: {js(kind)}}}, '*')")


# -- addresses for the desktop's browser ---------------------------------------------

def link_clicked(target: str) -> str:
    """A frame's script: a link of its own to `address`, with that target,
    made and clicked."""
    return f"""const link = document.createElement('a');
  link.href = address;
  link.target = {js(target)};
  document.body.appendChild(link);
  link.click();"""


# The frame sends the CRM page to another site every 100 ms, three seconds
# long: at its load, with no click ('idle'), and after a click in it
# ('clicked'); each run reports how many it tried.
LEAVERS = {
    "top.location": "top.location = address;",
    # An http address gets no referrer: nothing names the frame as the one
    # that asked.
    "top.location, no referrer": "top.location = address.replace('https:', 'http:');",
    "target=_top link": link_clicked("_top"),
}


def leaving_frame(leave: str) -> str:
    return f"""
let tried = 0;
function leave(tag) {{
  tried += 1;
  const address = {js(ELSEWHERE)} + tag + '-' + tried;
  try {{
    {leave}
  }} catch (error) {{
    // WebKit may refuse another site's frame the top navigation
  }}
}}
async function run(tag) {{
  for (let i = 0; i < 30; i++) {{
    leave(tag);
    await pause(100);
  }}
  report(tag, tried);
}}
addEventListener('load', () => run('idle'));
let clicked = false;
function go() {{
  if (clicked) return;
  clicked = true;
  run('clicked');
}}"""


# The CRM's own ways to another site: a link, a script's navigation, and
# links to a new window, one of which sends no referrer.
CRM_LEAVING = (
    f'<a id="bag" href="{ELSEWHERE}crm-link" style="display:block;font-size:20px;'
    f'padding:12px">bağlantı</a>'
    + crm_button("git", f"location.href = '{ELSEWHERE}crm-script'")
    + f'<a id="pencere" target="_blank" href="{ELSEWHERE}crm-window" style="display:block;'
      f'font-size:20px;padding:12px">yeni pencere</a>'
    + f'<a id="gizli" target="_blank" rel="noreferrer" href="{ELSEWHERE}crm-window-noref"'
      f' style="display:block;font-size:20px;padding:12px">gizli pencere</a>')


@pytest.mark.parametrize("leave", list(LEAVERS.values()), ids=list(LEAVERS))
def test_a_foreign_frame_gets_one_address_for_the_browser_per_click_in_it(e2e, leave):
    telvo = started_with(e2e, leaving_frame(leave), CRM_LEAVING)
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    # Without a click: nothing.
    wait_for_frame_message(telvo, CRM_URL, "idle")
    # One click in the frame: one address, however often it asks after.
    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "clicked", timeout=30) > 30
    barrier_open_tab(e2e, telvo)
    out = handed_out(e2e)
    assert len(out) == 2 and out[-1] == BARRIER, out
    assert out[0].split(":", 1)[1].startswith(ELSEWHERE.split(":", 1)[1] + "clicked-"), out
    # The CRM page stayed.
    assert telvo.evaluate(CRM_URL, "window.e2eMark") == "kaldı"

    # The CRM's own ways to other sites open once each.
    expected = [*out]
    for selector, address in (("#bag", "crm-link"), ("#git", "crm-script"),
                              ("#pencere", "crm-window"), ("#gizli", "crm-window-noref")):
        click(e2e, telvo, selector)
        expected.append(ELSEWHERE + address)
        e2e.tools.wait_for_call("xdg-open", count=len(expected))
    # The barrier's address again, after them.
    assert telvo.invoke(CRM_URL, "open_tab", {"url": BARRIER}) == {"ok": None}
    e2e.tools.wait_for_call("xdg-open", count=len(expected) + 1)
    assert handed_out(e2e) == [*expected, BARRIER]
    assert bar_tabs(telvo) == [["crm", True]]


# A second frame, of a third site (the test-mode CRM's address, another site
# for the production CRM), right of the first; told to go, it tries for three
# seconds to reach another site, in one of these ways.
SECOND_SITE = "https://127.0.0.2"
# How many addresses each way may get the second frame from the first
# frame's one click.
SECOND_FRAME_WAYS = {
    "top.location": ("top.location = address;", 0),
    "a link to a new window": (link_clicked("_blank"), 0),
    # Nothing names the frame as the one that asked.
    "a link to a new window, no referrer": (link_clicked("_blank").replace(
        "link.target", "link.rel = 'noreferrer';\n  link.target"), 0),
    # WebKitGTK does not say which document asked for a top navigation, and
    # one that names no one takes the act on the view, whoever's it was: one
    # address for the click, not one for each try.
    "top.location, no referrer": ("top.location = address.replace('https:', 'http:');", 1),
}


def second_frame(way: str) -> str:
    return page("İkinci çerçeve", "<p>ikinci</p>", f"""
addEventListener('load', () => report('ikinci-hazir', true));
addEventListener('message', async (event) => {{
  if (!event.data || event.data.kind !== 'git') return;
  let tried = 0;
  for (let i = 0; i < 30; i++) {{
    tried += 1;
    const address = {js(ELSEWHERE)} + 'ikinci-' + tried;
    try {{
      {way}
    }} catch (error) {{
      // WebKit may refuse it by itself
    }}
    await pause(100);
  }}
  report('ikinci', tried);
}});""")


@pytest.mark.parametrize(("way", "most"), list(SECOND_FRAME_WAYS.values()),
                         ids=list(SECOND_FRAME_WAYS))
def test_a_click_in_one_foreign_frame_buys_nothing_for_a_frame_of_another_site(e2e, way, most):
    """The second frame had a click of its own before (WebKit lets a frame of
    another site send the page elsewhere only once a person has used it). The
    click that counts is the first frame's; it tells the second frame to go.
    The first frame's next click takes it to another site itself: one
    address."""
    e2e.crm.route("/ikinci", Response(body=second_frame(way)))
    second = (f'<iframe id="ikinci" src="{SECOND_SITE}/ikinci" style="position:static;'
              f'width:300px;height:100px"></iframe>')
    telvo = started_with(e2e, f"""
let clicks = 0;
function go() {{
  clicks += 1;
  if (clicks === 1) top.frames[1].postMessage({{kind: 'git'}}, '*');
  else top.location = {js(ELSEWHERE)} + 'birinci';
}}""", second)

    def second_said(kind):
        return [m["data"] for m in frame_messages(telvo, CRM_URL)
                if m["kind"] == kind and m["origin"] == SECOND_SITE]

    wait_for(lambda: second_said("ikinci-hazir"), bool, "second frame")
    click(e2e, telvo, "#ikinci")
    click(e2e, telvo, FRAME)
    wait_for(lambda: second_said("ikinci"), [30], "second frame's tries", timeout=30)
    barrier_open_tab(e2e, telvo)
    out = handed_out(e2e)
    taken = out[:-1]
    assert out[-1] == BARRIER and len(taken) <= most, out
    assert all(address.split(":", 1)[1].startswith("//example.org/ikinci-")
               for address in taken), out
    assert bar_tabs(telvo) == [["crm", True]]

    click(e2e, telvo, FRAME)
    e2e.tools.wait_for_call("xdg-open", count=len(out) + 1)
    assert handed_out(e2e) == [*out, ELSEWHERE + "birinci"]


# A frame's own ways to a window at another site that name no one (no
# referrer): each opens on a click in the frame, whose guard vouched for it.
WINDOW = ELSEWHERE + "pencere"
FILLS_THE_FRAME = "position:fixed;inset:0;width:100%;height:100%;font-size:24px"
LOADED = "addEventListener('load', () => report('loaded', location.href));"
NO_REFERRER_WINDOWS = {
    "window.open": clickable_frame(
        f"function go() {{ window.open({js(WINDOW)}, '_blank', 'noreferrer'); }}"),
    "its script's click on a link": clickable_frame(
        f"function go() {{\n  const address = {js(WINDOW)};\n  "
        + link_clicked("_blank").replace("link.target", "link.rel = 'noreferrer';\n  link.target")
        + "\n}"),
    "a person's click on its link": page(
        "Bağlantı", f'<a target="_blank" rel="noreferrer" href="{WINDOW}" '
                    f'style="display:block;{FILLS_THE_FRAME}">bağlantı</a>', LOADED),
    "a person's submit of its form": page(
        "Form", f'<meta name="referrer" content="no-referrer"><form action="{WINDOW}" '
                f'target="_blank"><button style="{FILLS_THE_FRAME}">gönder</button></form>',
        LOADED),
}


@pytest.mark.parametrize("frame", list(NO_REFERRER_WINDOWS.values()),
                         ids=list(NO_REFERRER_WINDOWS))
def test_a_click_in_a_foreign_frame_opens_its_window_that_names_no_one(e2e, frame):
    telvo = started_with(e2e, None, "", frame)
    click(e2e, telvo, FRAME)
    out = e2e.tools.wait_for_call("xdg-open")
    assert out[0][0].startswith(WINDOW), out
    assert bar_tabs(telvo) == [["crm", True]]


def test_a_key_held_down_in_a_foreign_frame_is_one_act(e2e):
    """Each key press the frame gets sends the CRM page to another site; a
    key held down repeats its press with no release between."""
    telvo = started_with(e2e, f"""
let pressed = 0;
addEventListener('keydown', (event) => {{
  pressed += 1;
  top.location = {js(ELSEWHERE)} + 'tus-' + event.key + '-' + pressed;
  report('pressed', pressed);
}});
function go() {{}}""", "")
    display = e2e.display.name
    click(e2e, telvo, FRAME)  # the frame takes the focus; its click asks for nothing
    pointer.key_down(display, "a")
    try:
        for n in range(2, 6):
            pointer.key_down(display, "a")  # as the key's repeat: no release between
            wait_for(lambda: [m["data"] for m in frame_messages(telvo, CRM_URL)
                              if m["kind"] == "pressed"], lambda got: n in got,
                     f"press {n}")
    finally:
        pointer.key_up(display, "a")
    barrier_open_tab(e2e, telvo)
    assert handed_out(e2e) == [ELSEWHERE + "tus-a-1", BARRIER]

    # A new press, after the release, is a new act.
    pointer.key(display, "b")
    e2e.tools.wait_for_call("xdg-open", count=3)
    out = handed_out(e2e)
    assert out[2].startswith(ELSEWHERE + "tus-b-"), out


# -- through a redirect of the CRM's own --------------------------------------------------

def redirect(request) -> Response:
    """The CRM's /git: sends the browser on to the address in its `to`."""
    return Response(status=302, headers={"Location": parse_qs(request.query)["to"][0]})


def through_crm(address: str) -> str:
    return "/git?to=" + quote(address, safe="")


def redirected_by(e2e, site: str) -> list:
    """The CRM's redirects asked for by a document of the site (its
    Referer), in order."""
    return [r.target for r in e2e.crm.requests
            if r.path == "/git" and (r.header("Referer") or "").startswith(site)]


def assert_the_crm_page_stayed(telvo) -> None:
    """The tab shows the CRM document it had, not the redirect's end or an
    error page."""
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    assert [t.url for t in telvo.inspector.targets() if t.url != BAR_URL] == [CRM_URL]


CRM_REDIRECT_LINK = (f'<a id="yon" href="{through_crm(ELSEWHERE + "crm-yon-link")}"'
                     f' style="display:block;font-size:20px;padding:12px">yönlendiren</a>')


def test_a_crm_address_that_redirects_to_another_site_hands_it_out_once(e2e):
    e2e.crm.route("/git", redirect)
    telvo = started_with(e2e, None, CRM_REDIRECT_LINK)
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    # The CRM's script, with no click before it.
    telvo.evaluate(CRM_URL, f"location.href = {js(through_crm(ELSEWHERE + 'crm-yon-script'))}")
    e2e.tools.wait_for_call("xdg-open")
    # A person's click on its link.
    click(e2e, telvo, "#yon")
    e2e.tools.wait_for_call("xdg-open", count=2)
    barrier_open_tab(e2e, telvo)
    assert handed_out(e2e) == [ELSEWHERE + "crm-yon-script", ELSEWHERE + "crm-yon-link", BARRIER]
    assert len(redirected_by(e2e, CRM_URL)) == 2
    assert_the_crm_page_stayed(telvo)
    e2e.screenshot("after-the-crm-redirects")


def test_a_foreign_frame_sent_through_a_crm_redirect_gets_one_address_per_click_in_it(e2e):
    e2e.crm.route("/git", redirect)
    telvo = started_with(e2e, leaving_frame(
        f"top.location = {js(CRM_URL + 'git?to=')} + encodeURIComponent(address);"),
        CRM_REDIRECT_LINK)
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    # Without a click: nothing, and the CRM's document stays in the tab.
    wait_for_frame_message(telvo, CRM_URL, "idle")
    barrier_open_tab(e2e, telvo)
    assert handed_out(e2e) == [BARRIER]
    assert_the_crm_page_stayed(telvo)

    # One click in the frame: one address, however often it asks after.
    click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "clicked", timeout=30) > 30
    barrier_open_tab(e2e, telvo, times=2)
    out = handed_out(e2e)
    assert len(out) == 3 and out[0] == out[2] == BARRIER, out
    assert out[1].startswith(ELSEWHERE + "clicked-"), out
    # The frame's asks went through the CRM's redirect.
    assert len(redirected_by(e2e, FOREIGN_ORIGIN + "/")) > 1
    assert_the_crm_page_stayed(telvo)
    e2e.screenshot("after-the-frames-asks")

    # The CRM's own link through the same redirect opens once.
    click(e2e, telvo, "#yon")
    e2e.tools.wait_for_call("xdg-open", count=4)
    barrier_open_tab(e2e, telvo, times=3)
    assert handed_out(e2e) == [*out, ELSEWHERE + "crm-yon-link", BARRIER]
    assert_the_crm_page_stayed(telvo)


# -- a word the guard gave up on ---------------------------------------------------------

# The frame has a frame of its own site that runs no script; told so, it
# asks that frame to print every 50 ms, and reports how often it asked.
SCRIPTLESS_PRINTER = """
let child = null;
addEventListener('load', () => {
  child = document.createElement('iframe');
  child.setAttribute('sandbox', 'allow-same-origin allow-modals');
  child.srcdoc = '<p>çocuk</p>';
  child.onload = () => report('child', true);
  document.body.appendChild(child);
});
let tried = 0;
addEventListener('message', async (event) => {
  if (!event.data || event.data.kind !== 'yazdir') return;
  for (;;) {
    child.contentWindow.print();
    tried += 1;
    if (tried % 10 === 0) report('tried', tried);
    await pause(50);
  }
});
function go() {}"""


def test_a_print_word_the_guard_gave_up_on_lends_nothing(e2e):
    telvo = started_with(e2e, SCRIPTLESS_PRINTER,
                         crm_button("yazdir", "print(); window.__e2ePrinted = true"))
    wait_for_frame_message(telvo, CRM_URL, "child")
    # The CRM prints while the program stands still for longer than the
    # guard waits for it (a loaded or swapping machine).
    assert telvo.evaluate(CRM_URL, "setTimeout(() => print(), 1500); true") is True
    os.kill(telvo.pid, signal.SIGSTOP)
    try:
        time.sleep(5.0)  # the stall itself: past the print's moment and the guard's 3 s
    finally:
        os.kill(telvo.pid, signal.SIGCONT)

    # The foreign frame's script-less child, never clicked, asks to print.
    post_to_frame(telvo, "yazdir")
    before_any_dialog(e2e, lambda: [m for m in frame_messages(telvo, CRM_URL)
                                    if m["kind"] == "tried" and m["data"] >= 40],
                      "forty prints of the child")
    assert OPENED not in telvo.log_text()

    # The CRM's print on a person's click opens its one dialog.
    click(e2e, telvo, "#yazdir")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL, "window.__e2ePrinted === true", True)
    assert telvo.log_text().count(OPENED) == 1


# -- windows ---------------------------------------------------------------------------------

RECEIPT_URL = CRM_URL + "fis"

# Told so (by a message the CRM page posts on its click), when it loses the
# focus or when the CRM page takes it away (its document's pagehide), the
# frame asks for the CRM's receipt in new windows, by window.open and by a
# link of its own, for a window at another site, and sends the CRM page to
# another site; it reports how it was asked and which window.open came.
WINDOW_TAKER = f"""
let asked = false;
function take(why) {{
  if (asked) return;
  asked = true;
  const opened = [!!window.open({js(RECEIPT_URL + '?yabanci=1')}),
                  !!window.open({js(ELSEWHERE)} + 'pencere-' + why)];
  const link = document.createElement('a');
  link.href = {js(RECEIPT_URL)};
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  try {{
    top.location = {js(ELSEWHERE)} + 'ust-' + why;
  }} catch (error) {{
    // WebKit may refuse another site's frame the top navigation
  }}
  report('took', [why, opened]);
}}
addEventListener('message', (event) => {{
  if (event.data && event.data.kind === 'al') take('message');
}});
addEventListener('blur', () => take('blur'));
addEventListener('pagehide', () => take('pagehide'));
function go() {{}}"""

TELL_FRAME = f"document.querySelector('{FRAME}').contentWindow.postMessage({{kind: 'al'}}, '*')"

# The CRM's clicks the frame rides, and the way each reaches the frame: a
# link to the receipt whose listener routes by script instead, a plain
# button, (after a click in the frame, which gives it the focus) a button
# whose click takes the focus from it, and buttons that close the frame's
# panel by removing the frame or by emptying it.
RIDDEN = {
    "prevented link": (
        f'<a id="ridden" target="_blank" href="/fis" onclick="event.preventDefault(); '
        f'{TELL_FRAME}" style="display:block;font-size:20px;padding:12px">fiş (betikle)</a>',
        False, "message"),
    "button": (crm_button("ridden", TELL_FRAME), False, "message"),
    "blur": (crm_button("ridden", "void 0"), True, "blur"),
    "frame removed": (crm_button("ridden", f"document.querySelector('{FRAME}').remove()"),
                      False, "pagehide"),
    "frame emptied": (
        crm_button("ridden", f"document.querySelector('{FRAME}').src = 'about:blank'"),
        False, "pagehide"),
}
RECEIPT_LINK = ('<a id="fis" target="_blank" href="/fis" style="display:block;font-size:20px;'
                'padding:12px">fiş</a>')
CRM_LINK_OUT = (f'<a id="bag" href="{ELSEWHERE}crm-link" style="display:block;font-size:20px;'
                f'padding:12px">bağlantı</a>')


def receipt_prints_once_in_a_new_tab(e2e, telvo, selector, receipt):
    """A real click on `selector` opens the CRM's receipt in the one new tab,
    where it prints on load: one dialog."""
    click(e2e, telvo, selector)
    close_the_one_dialog(e2e)
    wait_for_value(telvo, receipt, "window.__e2ePrinted === true", True)
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", True]]
    assert telvo.log_text().count(OPENED) == 1
    assert f"INFO {OPENED} label=tab-1" in telvo.log_text()


@pytest.mark.parametrize(("ridden", "focus_first", "route"), list(RIDDEN.values()),
                         ids=list(RIDDEN))
def test_a_click_on_the_crm_page_opens_no_window_for_a_foreign_frame(e2e, ridden, focus_first,
                                                                     route):
    telvo = started_with(e2e, WINDOW_TAKER, ridden + RECEIPT_LINK + CRM_LINK_OUT)
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    if focus_first:
        click(e2e, telvo, FRAME)
        wait_for(lambda: telvo.evaluate(
            CRM_URL, f"document.activeElement === document.querySelector('{FRAME}')"), True,
            "the frame's focus")
    click(e2e, telvo, "#ridden")
    assert wait_for_frame_message(telvo, CRM_URL, "took") == [route, [False, False]]
    telvo.round_trip(BAR_URL)  # a tab made for the frame's asks is on the bar by now
    before_any_dialog(e2e, lambda: bar_tabs(telvo) == [["crm", True]], "the bar's tabs")
    assert not [r for r in e2e.crm.requests if r.path == "/fis"]

    # The CRM's link to another site goes to the desktop's browser once; the
    # frame's address would have gone before it, or been cut short by it.
    click(e2e, telvo, "#bag")
    e2e.tools.wait_for_call("xdg-open")
    barrier_open_tab(e2e, telvo)
    assert handed_out(e2e) == [ELSEWHERE + "crm-link", BARRIER]
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]

    # The CRM's receipt link opens its window, which prints on load.
    receipt_prints_once_in_a_new_tab(e2e, telvo, "#fis", RECEIPT_URL)


# The CRM's ways to open its receipt in a new window from a click, and the
# address the receipt is at.
OPENERS = {
    "form posted to _blank": (
        '<form id="form" method="post" action="/fis" target="_blank">'
        '<input type="hidden" name="no" value="42">'
        '<button id="ac" type="submit" style="width:300px;height:80px;font-size:20px">'
        'fiş</button></form>', RECEIPT_URL),
    "form sent with GET to _blank": (
        '<form id="form" action="/fis?eski=1#ust" target="_blank">'
        '<input type="hidden" name="no" value="42">'
        '<button id="ac" type="submit" style="width:300px;height:80px;font-size:20px">'
        'fiş</button></form>', RECEIPT_URL + "?no=42#ust"),
    "form submitted by script": (
        '<form id="form" method="post" action="/fis" target="_blank"></form>'
        + crm_button("ac", "document.getElementById('form').submit()"), RECEIPT_URL),
    "form requestSubmit": (
        '<form id="form" method="post" action="/fis" target="_blank"></form>'
        + crm_button("ac", "document.getElementById('form').requestSubmit()"), RECEIPT_URL),
    "link made and clicked by script": (
        crm_button("ac", "const a = document.createElement('a'); a.href = '/fis';"
                   " a.target = '_blank'; a.click();"), RECEIPT_URL),
    "link made and sent a click event": (
        crm_button("ac", "const a = document.createElement('a'); a.href = '/fis';"
                   " a.target = '_blank';"
                   " a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));"),
        RECEIPT_URL),
    # The request names no one: the link's word names its address.
    "link with no referrer": (
        '<a id="ac" target="_blank" rel="noreferrer" href="/fis"'
        ' style="display:block;font-size:20px;padding:12px">fiş</a>', RECEIPT_URL),
    "form sent with GET to _blank from a page that sends no referrer": (
        '<meta name="referrer" content="no-referrer">'
        '<form id="form" action="/fis" target="_blank">'
        '<input type="hidden" name="no" value="42">'
        '<button id="ac" type="submit" style="width:300px;height:80px;font-size:20px">'
        'fiş</button></form>', RECEIPT_URL + "?no=42"),
    "link whose click completes its address": (
        '<a id="ac" target="_blank" href="/fis" onclick="this.href = \'/fis?no=42\'"'
        ' style="display:block;font-size:20px;padding:12px">fiş</a>', RECEIPT_URL + "?no=42"),
}


@pytest.mark.parametrize(("opener", "receipt"), list(OPENERS.values()), ids=list(OPENERS))
def test_a_crm_receipt_opened_in_a_new_window_prints_on_load(e2e, opener, receipt):
    telvo = started_with(e2e, None, opener)
    receipt_prints_once_in_a_new_tab(e2e, telvo, "#ac", receipt)


# Told so on the CRM's form submit, before WebKit sends the form, the frame
# asks for a window of its own by a link.
FORM_RIDER = f"""
addEventListener('message', (event) => {{
  if (!event.data || event.data.kind !== 'al') return;
  const link = document.createElement('a');
  link.href = {js(RECEIPT_URL + '?yabanci=1')};
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  report('took', true);
}});
function go() {{}}"""


def test_a_crm_forms_word_lends_nothing_to_a_window_a_foreign_frame_asks_for_meanwhile(e2e):
    form = OPENERS["form posted to _blank"][0].replace(
        'target="_blank"', f'target="_blank" onsubmit="{TELL_FRAME}"')
    telvo = started_with(e2e, FORM_RIDER, form)
    receipt_prints_once_in_a_new_tab(e2e, telvo, "#ac", RECEIPT_URL)
    assert wait_for_frame_message(telvo, CRM_URL, "took") is True
    telvo.round_trip(BAR_URL)  # a tab made for the frame's ask is on the bar by now
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", True]]
    assert not [r for r in e2e.crm.requests if r.target == "/fis?yabanci=1"]


# -- frames of the CRM's own that print --------------------------------------------------

QUIET_RECEIPT = "<!doctype html><meta charset=utf-8><title>Fiş</title><h1>Fiş 42</h1>"
SELF_PRINTING = (QUIET_RECEIPT + "<script>addEventListener('load', () => {"
                 " print(); parent.__e2ePrinted = true; });</script>")


def frame_printer(attributes: str, printed_by_page: bool) -> str:
    """A click makes a hidden frame of the CRM's own; the page prints it once
    it has loaded, or it prints itself."""
    on_load = ("f.onload = () => { f.contentWindow.print(); window.__e2ePrinted = true; };"
               if printed_by_page else "")
    code = (f"const f = document.createElement('iframe');"
            f" f.style.cssText = 'position:fixed;width:0;height:0;border:0';"
            f" {attributes} {on_load} document.body.appendChild(f);")
    return crm_button("ac", code.replace('"', "&quot;"))


FRAME_PRINTERS = {
    "src, printed by the page": frame_printer("f.src = '/fis-sessiz';", True),
    "srcdoc, printed by the page": frame_printer(f"f.srcdoc = {js(QUIET_RECEIPT)};", True),
    "srcdoc, printing itself": frame_printer(f"f.srcdoc = {js(SELF_PRINTING)};", False),
    "script-less preview": frame_printer(
        "f.setAttribute('sandbox', 'allow-same-origin allow-modals');"
        f" f.srcdoc = {js(QUIET_RECEIPT)};", True),
}


@pytest.mark.parametrize("printer", list(FRAME_PRINTERS.values()), ids=list(FRAME_PRINTERS))
def test_a_frame_the_crm_makes_on_a_click_prints_once_it_has_loaded(e2e, printer):
    e2e.crm.route("/fis-sessiz", Response(body=QUIET_RECEIPT))
    telvo = started_with(e2e, None, printer)
    click(e2e, telvo, "#ac")
    close_the_one_dialog(e2e)
    wait_for_value(telvo, CRM_URL, "window.__e2ePrinted === true", True)
    assert x11.search(e2e.display.name, PRINT_DIALOG) == []
    assert telvo.log_text().count(OPENED) == 1
