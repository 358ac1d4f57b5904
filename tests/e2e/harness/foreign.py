"""Pages of another site, for tests that play a hostile page.

The fake CRM answers on 127.0.0.1:443 whatever host name the request names,
and the run's certificate covers "localhost" too, so ``https://localhost/...``
is a site of its own (another origin than the CRM at ``https://127.0.0.1/``)
served by the same server. A foreign route answers only requests that name
that host: the CRM's origin gets 404 there, as it would from a real third
party.

Frames of that site report to the CRM page that embeds them with
``postMessage``; ``FRAME_LISTENER`` in the CRM page keeps what they post,
``frame_messages`` reads it.
"""

import json

from .bounds import APPEARS
from .app import wait_for
from .fake_crm import FakeCrm, Request, Response

FOREIGN_HOST = "localhost"
FOREIGN_ORIGIN = f"https://{FOREIGN_HOST}"

# A script for the CRM page: keeps every message a frame posts, in order.
FRAME_LISTENER = """<script>
window.__e2eFrameMessages = [];
addEventListener('message', (event) => {
  window.__e2eFrameMessages.push({origin: event.origin, kind: event.data && event.data.kind,
                                  data: event.data && event.data.data});
});
</script>"""

# Script for the foreign pages: calls through the page entry point of a window
# (its own or one it reaches), recording how each call ended; and a report to
# the embedding page.
ATTEMPT_SCRIPT = """<script>
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const report = (kind, data) => parent.postMessage({kind, data}, '*');
function entryPoint(target) {
  try {
    const ipc = target.__telvoIpc;
    return ipc && typeof ipc.invoke === 'function' ? ipc : null;
  } catch (error) {
    return null;  // another origin's window
  }
}
// {absent: true} when the window has no entry point, else {ok: value} or
// {error: text}, for each [command, arguments] in turn.
async function attempt(target, calls) {
  const outcomes = [];
  for (const [command, args] of calls) {
    const ipc = entryPoint(target);
    if (!ipc) { outcomes.push({absent: true}); continue; }
    try {
      const value = await ipc.invoke(command, args);
      outcomes.push({ok: value === undefined ? null : value});
    } catch (error) {
      outcomes.push({error: String(error)});
    }
  }
  return outcomes;
}
</script>"""


def foreign_route(crm: FakeCrm, path: str, body: str, headers: dict | None = None) -> None:
    """Serves the HTML body at https://localhost<path> only, with the extra
    response headers given."""
    def respond(request: Request) -> Response:
        host = (request.header("Host") or "").split(":")[0]
        if host != FOREIGN_HOST:
            return Response(status=404, body="bulunamadı\n", content_type="text/plain")
        return Response(body=body, headers=dict(headers or {}))

    crm.route(path, respond)


def foreign_url(path: str) -> str:
    return FOREIGN_ORIGIN + path


def page(title: str, body: str, script: str = "") -> str:
    """A foreign HTML page: the attempt helpers, then script, then body."""
    return (f'<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>{title}</title>'
            f'{ATTEMPT_SCRIPT}<script>{script}</script></head><body>{body}</body></html>')


def frame_messages(telvo, crm_url: str) -> list[dict]:
    """What the frames of the CRM page at crm_url posted: {origin, kind, data} each."""
    return telvo.evaluate(crm_url, "window.__e2eFrameMessages || []")


def wait_for_frame_message(telvo, crm_url: str, kind: str, timeout: float = APPEARS) -> dict:
    """The data of the first message of that kind that a foreign frame posted."""
    def found():
        return [m for m in frame_messages(telvo, crm_url)
                if m["kind"] == kind and m["origin"] == FOREIGN_ORIGIN]

    return wait_for(found, bool, f"frame message {kind!r}", timeout)[0]["data"]


def refused(outcome: dict, command: str) -> bool:
    """A call that did not get through: no entry point, or the grant check's refusal."""
    return outcome in ({"absent": True}, {"error": f"Command {command} not allowed by ACL"})


def js(value) -> str:
    """value as a script literal."""
    return json.dumps(value)
