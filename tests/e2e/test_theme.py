"""The bar follows the CRM's look: the page script reports the CRM page's
colour variables, the shell derives a readable theme, pushes it to the bar and
caches it for the next start."""

import json
import re

from harness import screen, x11
from harness.app import BAR_URL, SETUP_DONE, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import Response
from harness.telvo import TIMESTAMP as TS


LIGHT = {"--color-bg": "#f8f9fa", "--color-panel": "#ffffff", "--color-border": "#dee2e6",
         "--color-text": "#212529", "--color-text-muted": "#6c757d",
         "--color-accent": "#3584e4", "--color-success": "#40c057", "--color-danger": "#fa5252",
         "--ui-font-family": "Inter", "--ui-font-size": "14px"}
DARK = {"--color-bg": "#1e1e2e", "--color-panel": "#282a36", "--color-border": "#44475a",
        "--color-text": "#f8f8f2", "--color-text-muted": "#a0a4b8",
        "--color-accent": "#bd93f9", "--color-success": "#50fa7b", "--color-danger": "#ff5555"}

LIGHT_CACHE = ('{"source":"crm","scheme":"light","bg":"#f8f9fa","panel":"#ffffff",'
               '"border":"#dee2e6","text":"#212529","text_muted":"#6c757d","accent":"#3584e4",'
               '"accent_text":"#111111","danger":"#fa5252","success":"#40c057",'
               '"font_family":"Inter, ui-sans-serif, system-ui, sans-serif",'
               '"font_size_px":14.0}')

# What the bar page shows of the theme.
BAR_LOOK = """(() => {
    const root = document.documentElement, body = getComputedStyle(document.body);
    const pill = document.querySelector('.pill');
    return {source: root.dataset.themeSource, scheme: root.dataset.scheme,
            background: body.backgroundColor, color: body.color, fontSize: body.fontSize,
            border: getComputedStyle(document.querySelector('.bar')).borderBottomColor,
            pill: pill ? getComputedStyle(pill).backgroundColor : null};
})()"""


def crm_page(variables: dict, light: bool) -> Response:
    style = ";".join(f"{k}:{v}" for k, v in variables.items())
    return Response(body=(
        f'<!doctype html><html{" class=theme-light" if light else ""}><head>'
        f'<meta charset="utf-8"><title>Telvo CRM</title>'
        f'<style>:root{{{style}}} body{{background:var(--color-bg);color:var(--color-text)}}'
        f'</style></head><body><h1>CRM</h1></body></html>'))


def watch_reports(telvo) -> None:
    """Lists, in window.__e2eReportsAnswered, the page titles of the
    report_page_state calls that the CRM page makes from now on, each once
    its answer is back (the shell has dealt with the report by then)."""
    telvo.evaluate(CRM_URL, """(() => {
        const entry = window.__telvoIpc;
        const answered = window.__e2eReportsAnswered = [];
        Object.defineProperty(window, '__telvoIpc', {configurable: true, value: Object.freeze({
            invoke(cmd, args) {
                const answer = entry.invoke(cmd, args);
                if (cmd === 'report_page_state') {
                    const seen = () => { answered.push(args.report.title); };
                    answer.then(seen, seen);
                }
                return answer;
            }})});
    })()""")


def screenshot_bar(e2e, name: str, background: tuple[int, int, int]):
    """The screen once the bar shows its new background at its left end."""
    [window] = x11.wait_for_windows(e2e.display.name, "^Telvo$")
    x, y = screen.window_origin(e2e.display.name, window)
    return screen.screenshot_showing(e2e, name, x + 2, y + 2, background)


def test_crm_colours_reach_the_bar_and_the_next_start(e2e):
    e2e.crm.route("/", crm_page(LIGHT, light=True))
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)

    look = wait_for(lambda: telvo.evaluate(BAR_URL, BAR_LOOK),
                    lambda v: v["source"] == "crm", "bar theme", timeout=15)
    assert look == {"source": "crm", "scheme": "light", "background": "rgb(248, 249, 250)",
                    "color": "rgb(33, 37, 41)", "fontSize": "14px",
                    "border": "rgb(222, 226, 230)", "pill": "rgb(53, 132, 228)"}
    cache = e2e.home.config_dir() / "theme-cache.json"
    wait_for(lambda: cache.exists() and cache.read_text(), lambda t: t == LIGHT_CACHE,
             "theme-cache.json")
    screenshot_bar(e2e, "bar-light", (248, 249, 250))

    # The same look sent again changes nothing. The page sends a report only
    # when it differs from its last one: a new title makes it send the same look.
    watch_reports(telvo)
    telvo.evaluate(CRM_URL, "document.title = 'Telvo CRM, aynı görünüm'")
    wait_for(lambda: telvo.evaluate(CRM_URL, "window.__e2eReportsAnswered"),
             lambda titles: "Telvo CRM, aynı görünüm" in titles, "report answered")
    updates = re.findall(r"DEBUG tema güncellendi scheme=(\w+) accent=(\S+)$", telvo.log_text(),
                         re.M)
    assert updates == [("Light", "#3584e4")]

    # The CRM switches to its dark look on the fly.
    telvo.evaluate(CRM_URL, "(() => { const root = document.documentElement;"
                             "root.classList.remove('theme-light');"
                             + "".join(f"root.style.setProperty('{k}', '{v}');"
                                       for k, v in DARK.items())
                             + "})()")
    look = wait_for(lambda: telvo.evaluate(BAR_URL, BAR_LOOK),
                    lambda v: v["scheme"] == "dark", "dark bar theme")
    assert look["background"] == "rgb(30, 30, 46)"
    assert look["color"] == "rgb(248, 248, 242)"
    wait_for(lambda: json.loads(cache.read_text()), lambda t: t["scheme"] == "dark",
             "dark theme cached")
    screenshot_bar(e2e, "bar-dark", (30, 30, 46))
    telvo.stop()

    # The next start opens in the cached theme, without asking the desktop.
    e2e.crm.stop()
    asked = len(e2e.tools.calls("gsettings"))  # the first start had no cache
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(rf"^{TS} DEBUG başlangıç teması source=Crm scheme=Dark$")
    telvo.wait_for_log(SETUP_DONE)
    look = wait_for(lambda: telvo.evaluate(BAR_URL, BAR_LOOK),
                    lambda v: v["source"] == "crm", "cached bar theme")
    assert (look["scheme"], look["background"]) == ("dark", "rgb(30, 30, 46)")
    assert len(e2e.tools.calls("gsettings")) == asked


def test_a_report_without_usable_colours_changes_nothing(e2e):
    e2e.crm.route("/", crm_page({**LIGHT, "--color-accent": "not-a-colour"}, light=True))
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.readyState"), lambda v: v == "complete",
             "CRM page loaded")
    # The page reported as its document was parsed, before it was complete.
    telvo.round_trip(CRM_URL)
    telvo.round_trip(BAR_URL)
    assert telvo.evaluate(BAR_URL, BAR_LOOK)["source"] == "fallback"
    assert "tema güncellendi" not in telvo.log_text()
    assert not (e2e.home.config_dir() / "theme-cache.json").exists()
