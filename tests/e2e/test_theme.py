"""The bar follows the CRM's look: the page script reports the CRM page's
colour variables, the shell derives a readable theme, pushes it to the bar and
caches it for the next start."""

import json
import re
import subprocess

from harness import screen, x11
from harness.app import BAR_URL, SETUP_DONE, TEST_TITLE, wait_for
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
                    lambda v: v["source"] == "crm", "bar theme")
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


def luminance(rgb) -> float:
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b) -> float:
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def region(png, x: int, y: int, size: int) -> list:
    """The pixels of a size-by-size square of a screenshot."""
    out = subprocess.run(["convert", str(png), "-crop", f"{size}x{size}+{x}+{y}", "-depth", "8",
                          "txt:-"], capture_output=True, text=True, check=True, timeout=10).stdout
    return [tuple(int(v) for v in m) for m in re.findall(r"\((\d+),(\d+),(\d+)", out)]


def test_test_mode_chat_and_mail_icons_stand_out_on_the_screen(e2e):
    """The chat icon in the test bar's own orange, the mail icon in its default
    blue: each is drawn on a chip it stands out from, as the screen shows."""
    telvo = e2e.start(["--test"], env={"TELVO_URL": None}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(BAR_URL, "document.documentElement.dataset.env"), "test",
             "test bar")
    assert telvo.invoke(BAR_URL, "tab_set_color", {"id": "chat", "color": "#7c2d12"}) == {
        "ok": None}
    wait_for(lambda: telvo.evaluate(
        BAR_URL, "document.querySelector('[data-tab-id=chat]').style.getPropertyValue("
                 "'--tab-color')"), "#7c2d12", "chat colour")
    [window] = x11.wait_for_windows(e2e.display.name, TEST_TITLE)
    left, top = screen.window_origin(e2e.display.name, window)
    marks = {}
    for tab, chip in (("chat", (255, 247, 237)), ("mail", (28, 10, 0))):
        box = telvo.evaluate(BAR_URL, f"""(() => {{
            const box = document.querySelector('[data-tab-id={tab}] svg').getBoundingClientRect();
            return [box.left + box.width / 2, box.top + box.height / 2];
        }})()""")
        x, y = left + round(box[0]), top + round(box[1])
        # The chip shows in its padding, left of the icon.
        png = screen.screenshot_showing(e2e, f"test-bar-{tab}", x - 10, y, chip)
        icon = region(png, x - 8, y - 8, 16)
        stroke = max(icon, key=lambda p: contrast(p, chip))
        marks[tab] = contrast(stroke, chip)
    print("test bar marks, contrast against their chip:", marks)
    assert all(ratio >= 3 for ratio in marks.values()), marks
